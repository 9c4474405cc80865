/*
 * Hands out OPSCONSOLE_VERSION as a view, without copying the text.
 */
#include "base/config/version.h"

namespace base::config {

std::string_view ProgramVersion() { return OPSCONSOLE_VERSION; }

}  // namespace base::config
