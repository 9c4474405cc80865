#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/biz/error.h"
#include "base/model/json/date_time.h"
#include "base/model/mysql/result_row.h"
#include "base/model/mysql/sql_value.h"
#include "base/model/mysql/sql_zone.h"

// How record fields become bound values and how result cells become fields. Supported field
// types: bool, integers, floating point, std::string, DateTime and std::optional of these.
namespace base::model::detail {

template <class T>
struct IsOptionalField : std::false_type {};
template <class T>
struct IsOptionalField<std::optional<T>> : std::true_type {};

template <class F>
SqlValue ToSqlValue(const F& v) {
    if constexpr (IsOptionalField<F>::value) {
        return v ? ToSqlValue(*v) : SqlValue(nullptr);
    } else if constexpr (std::same_as<F, bool>) {
        return SqlValue(std::int64_t{v ? 1 : 0});
    } else if constexpr (std::signed_integral<F>) {
        return SqlValue(static_cast<std::int64_t>(v));
    } else if constexpr (std::unsigned_integral<F>) {
        return SqlValue(static_cast<std::uint64_t>(v));
    } else if constexpr (std::floating_point<F>) {
        return SqlValue(static_cast<double>(v));
    } else if constexpr (std::same_as<F, std::string> || std::same_as<F, DateTime>) {
        return SqlValue(v);
    } else {
        static_assert(sizeof(F) == 0, "no column form for this field type");
    }
}

// How date-time cells are read: the pool's zone and its parseTime option.
struct DecodeContext {
    SqlZone zone = SqlZone::Utc;
    bool parseTime = false;
};

biz::Error BadCell(std::string_view text, std::string_view want);
// A date or date-time cell as RFC 3339 text in the zone (the server's text when it is no
// valid date, such as the zero date).
std::string DateTimeText(std::string_view text, const DecodeContext& ctx);

// Reads a non-NULL cell into a field.
template <class F>
biz::Expected<> DecodeText(std::string_view text, ColumnKind kind, const DecodeContext& ctx,
                           F& out) {
    if constexpr (IsOptionalField<F>::value) {
        typename F::value_type v{};
        if constexpr (std::same_as<typename F::value_type, DateTime>) {
            // The zero date stands for no value.
            std::optional<DateTime> parsed;
            if (!ParseSqlDateTime(text, ctx.zone, parsed)) {
                return BadCell(text, "date-time");
            }
            out = parsed;
            return {};
        } else {
            if (auto err = DecodeText(text, kind, ctx, v); err.has_error()) {
                return err;
            }
            out = std::move(v);
            return {};
        }
    } else if constexpr (std::same_as<F, std::string>) {
        if (ctx.parseTime && kind != ColumnKind::Other) {
            out = DateTimeText(text, ctx);
        } else {
            out.assign(text.data(), text.size());
        }
        return {};
    } else if constexpr (std::same_as<F, DateTime>) {
        std::optional<DateTime> parsed;
        if (!ParseSqlDateTime(text, ctx.zone, parsed)) {
            return BadCell(text, "date-time");
        }
        out = parsed.value_or(DateTime{});
        return {};
    } else if constexpr (std::same_as<F, bool>) {
        if (text == "1" || text == "0") {
            out = text == "1";
            return {};
        }
        return BadCell(text, "boolean");
    } else if constexpr (std::integral<F>) {
        using Wide = std::conditional_t<std::signed_integral<F>, std::int64_t, std::uint64_t>;
        Wide v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        bool inRange = true;
        if constexpr (!std::same_as<F, Wide>) {
            if constexpr (std::signed_integral<F>) {
                inRange = v >= static_cast<Wide>(std::numeric_limits<F>::min());
            }
            inRange = inRange && v <= static_cast<Wide>(std::numeric_limits<F>::max());
        }
        if (ec != std::errc() || end != text.data() + text.size() || !inRange) {
            return BadCell(text, "integer in range");
        }
        out = static_cast<F>(v);
        return {};
    } else if constexpr (std::floating_point<F>) {
        double v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size()) {
            return BadCell(text, "number");
        }
        out = static_cast<F>(v);
        return {};
    } else {
        static_assert(sizeof(F) == 0, "no column form for this field type");
    }
}

// Reads a cell into a field: NULL gives an absent optional or the type's zero value.
template <class F>
biz::Expected<> DecodeCell(const SqlCell& cell, ColumnKind kind, const DecodeContext& ctx, F& out) {
    if (cell.isNull) {
        out = F{};
        return {};
    }
    return DecodeText(cell.Text(), kind, ctx, out);
}

}  // namespace base::model::detail
