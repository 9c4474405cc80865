/*
 * Converts action sets between bits, names and stored text, and decides which actions count for
 * each kind of asset. kNames serves both directions: ParseAction searches it and ActionNames walks
 * it, so its order is also the order of the stored text.
 */
#include "devops/access/asset_actions.h"

#include <array>
#include <utility>

namespace devops::access {
namespace {

// An action left out of this table could be neither parsed nor written. A new one also needs its
// place in KindActions, or EffectiveOn strips it.
constexpr std::array<std::pair<Action, std::string_view>, 5> kNames = {{
    {Action::View, "view"},
    {Action::Run, "run"},
    {Action::Terminal, "terminal"},
    {Action::Files, "files"},
    {Action::Query, "query"},
}};

}  // namespace

ActionSet KindActions(AssetKind kind) {
    if (kind == AssetKind::Machine) {
        return Bit(Action::View) | Bit(Action::Run) | Bit(Action::Terminal) | Bit(Action::Files);
    }
    return Bit(Action::View) | Bit(Action::Query);
}

// Run and Query (2 + 16 = 18) on a database keep 18 & 17 = 16, and View makes it 17. Files alone
// (8) on a database leaves 0, and View is not added, so a grant for the other kind shows nothing.
ActionSet EffectiveOn(ActionSet set, AssetKind kind) {
    const ActionSet own = set & KindActions(kind);
    return own == 0 ? ActionSet{0} : static_cast<ActionSet>(own | Bit(Action::View));
}

std::string_view KindName(AssetKind kind) { return kind == AssetKind::Machine ? "machine" : "db"; }

std::optional<AssetKind> ParseKind(std::string_view name) {
    if (name == "machine") {
        return AssetKind::Machine;
    }
    if (name == "db") {
        return AssetKind::Db;
    }
    return std::nullopt;
}

std::optional<Action> ParseAction(std::string_view name) {
    for (const auto& [action, text] : kNames) {
        if (text == name) {
            return action;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ActionNames(ActionSet set) {
    std::vector<std::string> names;
    for (const auto& [action, text] : kNames) {
        if (Has(set, action)) {
            names.emplace_back(text);
        }
    }
    return names;
}

// Names must match exactly, with no trimming: "view, run" yields only View, because " run" is
// unknown. Empty parts, as in "view,,run", are skipped as well.
ActionSet ParseStoredActions(std::string_view stored) {
    ActionSet set = 0;
    while (!stored.empty()) {
        const auto comma = stored.find(',');
        if (auto action = ParseAction(stored.substr(0, comma))) {
            set |= Bit(*action);
        }
        // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (comma == std::string_view::npos) {
            break;
        }
        stored.remove_prefix(comma + 1);
    }
    return set;
}

// Repeats and order are normalised by way of the bits: "run,view,run" parsed and stored again
// becomes "view,run". An empty set gives an empty string.
std::string StoredActions(ActionSet set) {
    std::string stored;
    for (const auto& name : ActionNames(set)) {
        stored += (stored.empty() ? "" : ",") + name;
    }
    return stored;
}

}  // namespace devops::access
