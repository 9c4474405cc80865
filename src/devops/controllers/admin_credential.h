#pragma once

#include "base/ctx/req_ctx.h"
#include "devops/controllers/services.h"

// The management endpoints of SSH credentials (/api/admin/credentials), admin only.
namespace devops::controllers {

// A page of credentials without their secrets, each with the machines that use it.
void ListCredentials(base::ctx::ReqCtx& rc, const Services& s);
// Stores a password or a private key (checked: readable, its passphrase right, RSA of 2048
// bits or more); answers {"id": N}.
void CreateCredential(base::ctx::ReqCtx& rc, const Services& s);
// Changes a credential (a left-out secret or passphrase is kept) and drops the cached
// connections of every machine that uses it.
void ChangeCredential(base::ctx::ReqCtx& rc, const Services& s);
// Removes a credential that no machine uses; refused naming the machines otherwise.
void RemoveCredential(base::ctx::ReqCtx& rc, const Services& s);
// Makes a key pair in the server and stores it; answers {"id", "publicKey"} with the public
// key as a line of authorized_keys.
void GenerateCredential(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
