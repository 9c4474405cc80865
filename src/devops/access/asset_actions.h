#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devops::access {

// The two kinds of assets a group holds.
enum class AssetKind { Machine, Db };

// What a grant allows, as bits of an ActionSet. Machine actions: View (lists, top, sysinfo,
// process), Run, Terminal, Files; database actions: View (lists, metadata, hint tables), Query
// (select, saved SQL). View belongs to both kinds.
enum class Action : std::uint8_t { View = 1, Run = 2, Terminal = 4, Files = 8, Query = 16 };
using ActionSet = std::uint8_t;

constexpr ActionSet Bit(Action a) { return static_cast<ActionSet>(a); }
constexpr bool Has(ActionSet set, Action a) { return (set & Bit(a)) != 0; }

// The actions that apply to assets of kind.
ActionSet KindActions(AssetKind kind);

// What set gives on an asset of kind: its actions of that kind, with View added when any of
// them is present (run, terminal, files and query each imply view).
ActionSet EffectiveOn(ActionSet set, AssetKind kind);

// "machine" or "db", as t_asset_group_member.kind holds it.
std::string_view KindName(AssetKind kind);
std::optional<AssetKind> ParseKind(std::string_view name);

// The action of a name ("view", "run", "terminal", "files", "query"), or none.
std::optional<Action> ParseAction(std::string_view name);
// The names of set, in the order view, run, terminal, files, query.
std::vector<std::string> ActionNames(ActionSet set);
// The set of a stored list ("view,run"); unknown names are skipped.
ActionSet ParseStoredActions(std::string_view stored);
// The stored form of set: its names joined by ",".
std::string StoredActions(ActionSet set);

}  // namespace devops::access
