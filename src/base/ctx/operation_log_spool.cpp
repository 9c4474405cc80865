/*
 * Keeps log entries in a file, one JSON object a line, until they are in the table. Append writes
 * at the end, Next reads a batch from byte done_ and notes its end in nextDone_, and Written makes
 * that end the new start and saves it beside the file. Call Written only once the batch is stored:
 * after a stop in between, the same batch is read again, so entries may repeat. No lock is taken
 * here, so calls must not overlap.
 */
#include "base/ctx/operation_log_spool.h"

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/utils/utf8.h"

namespace base::ctx {
namespace {

namespace json = boost::json;

// Serialising escapes line breaks inside a text, so an entry stays on one line, as Next requires.
// ValidUtf8 matters because the parser rejects malformed UTF-8, and entry would then give up the
// whole line.
std::string line(const OperationLogEntry& e) {
    json::object o;
    o["t"] = e.Time.instant.time_since_epoch().count();
    o["z"] = e.Time.offsetSeconds;
    o["l"] = utils::ValidUtf8(e.Level);
    o["u"] = e.Uid ? json::value(*e.Uid) : json::value(nullptr);
    o["n"] = utils::ValidUtf8(e.Uname);
    o["m"] = utils::ValidUtf8(e.Method);
    o["p"] = utils::ValidUtf8(e.Path);
    o["a"] = utils::ValidUtf8(e.ClientAddress);
    o["d"] = utils::ValidUtf8(e.Description);
    o["ms"] = e.DurationMs ? json::value(*e.DurationMs) : json::value(nullptr);
    o["q"] = utils::ValidUtf8(e.Param);
    o["e"] = utils::ValidUtf8(e.Message);
    return json::serialize(o) + "\n";
}

std::optional<OperationLogEntry> entry(std::string_view text) {
    std::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) {
        return std::nullopt;
    }
    // A missing key, a wrong type or a number out of range throws, and the line then counts as
    // unreadable.
    try {
        const json::object& o = v.as_object();
        OperationLogEntry e;
        e.Time.instant = std::chrono::sys_time<std::chrono::microseconds>(
            std::chrono::microseconds(o.at("t").to_number<std::int64_t>()));
        e.Time.offsetSeconds = o.at("z").to_number<std::int32_t>();
        e.Level = o.at("l").as_string();
        if (!o.at("u").is_null()) {
            e.Uid = o.at("u").to_number<std::uint64_t>();
        }
        e.Uname = o.at("n").as_string();
        e.Method = o.at("m").as_string();
        e.Path = o.at("p").as_string();
        e.ClientAddress = o.at("a").as_string();
        e.Description = o.at("d").as_string();
        if (!o.at("ms").is_null()) {
            e.DurationMs = o.at("ms").to_number<std::int64_t>();
        }
        e.Param = o.at("q").as_string();
        e.Message = o.at("e").as_string();
        return e;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

OperationLogSpool::OperationLogSpool(std::string path, std::uint64_t limitBytes)
    : path_(std::move(path)), donePath_(path_ + ".done"), limit_(limitBytes) {
    load();
}

void OperationLogSpool::load() {
    std::error_code ec;
    size_ = std::filesystem::exists(path_, ec) ? std::filesystem::file_size(path_, ec) : 0;
    if (ec) {
        size_ = 0;
    }
    std::ifstream in(donePath_);
    std::uint64_t done = 0;
    if (in >> done) {
        // Keeps the offset within the file: a saved 500 for a file of 300 bytes becomes 300.
        done_ = std::min(done, size_);
    }
    nextDone_ = done_;
}

std::size_t OperationLogSpool::Append(const std::deque<OperationLogEntry>& entries) {
    std::string text;
    std::size_t left = 0;
    for (const auto& e : entries) {
        std::string l = line(e);
        // An entry that does not fit is skipped, but a shorter one after it may still go in: with
        // 80 of 100 bytes used, a line of 30 is left out and one of 15 is kept. size_ also counts
        // lines already in the table, whose room returns only when the file is emptied.
        if (size_ + text.size() + l.size() > limit_) {
            ++left;
            continue;
        }
        text += l;
    }
    if (text.empty()) {
        return left;
    }
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        load();  // what reached the file counts; the rest is lost
        return entries.size();
    }
    size_ += text.size();
    return left;
}

std::deque<OperationLogEntry> OperationLogSpool::Next(std::size_t n) {
    std::deque<OperationLogEntry> out;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(done_));
    std::uint64_t at = done_;
    std::string text;
    while (out.size() < n && at < size_ && std::getline(in, text)) {
        // The added 1 is the line break getline drops. The offset moves past an unreadable line
        // too, so a damaged one cannot hold up those behind it, and a batch may be smaller than n.
        at += text.size() + 1;
        if (auto e = entry(text)) {
            out.push_back(std::move(*e));
        }
    }
    // A last line without its line break counts one byte too many: 10 characters from byte 40 of a
    // 50-byte file give 51, cut to 50.
    nextDone_ = std::min(at, size_);
    return out;
}

void OperationLogSpool::Written() {
    done_ = nextDone_;
    if (done_ >= size_) {
        // All of it is in the table: start the file afresh.
        std::error_code ec;
        // The file is emptied before its offset is removed; in the other order, a stop in between
        // would bring back every entry in it.
        std::filesystem::resize_file(path_, 0, ec);
        std::filesystem::remove(donePath_, ec);
        size_ = done_ = nextDone_ = 0;
        return;
    }
    saveDone();
}

void OperationLogSpool::saveDone() {
    const std::string tmp = donePath_ + ".tmp";
    {
        // The offset goes to a temporary file, closed at the end of this block, and is then
        // renamed into place. Writing over the old file directly could leave a cut number, such as
        // 12 for 1234, and reading would resume at the wrong byte.
        std::ofstream out(tmp, std::ios::trunc);
        out << done_ << "\n";
    }
    std::error_code ec;
    std::filesystem::rename(tmp, donePath_, ec);
}

}  // namespace base::ctx
