/*
 * Builds small operation log tables in memory, tampers with single rows and compares the
 * verifier's fault lines with the expected text. A table builder links rows the way the log's
 * writers do, a case changes some of them through a lambda, and one helper sorts the rows, feeds
 * them to a fresh verifier and turns its faults into strings. Because every builder carries the
 * last link of each writer forward, a change to one row can be told apart from a gap or a changed
 * order. The last test covers anchors, which are written as log messages and parsed back out of
 * log text.
 */
#include "base/ctx/operation_log_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/ctx/operation_log_anchor.h"
#include "base/ctx/operation_log_chain.h"

namespace {

using namespace base::ctx;

const std::string kKey = ChainKey("", std::string(64, 'a'));

// A row as the table holds it. Only the description goes into the columns that chained() builds;
// writer and seq are handed to NextLink separately, and a changed id leaves the link valid.
struct StoredRow {
    std::uint64_t id;
    std::string writer;  // empty: none
    // Counts from 1 within one writer, and is 0 for rows without a writer. The verifier finds gaps
    // by it, so a builder must leave none.
    std::uint64_t seq;
    std::string description;
    // Covers this row and the link of the row before it in the same chain, which is why rows must
    // be linked in order.
    std::string link;
};

// The columns that a link covers. All but the description are fixed, so two rows differ here just
// by their description, and a case that edits it makes the stored link wrong.
ChainedRow chained(const StoredRow& r) {
    return {"2027-01-02 03:04:05.000006",
            "INFO",
            "1",
            "admin",
            "GET",
            "/api/accounts",
            "127.0.0.1",
            r.description,
            "3",
            "",
            ""};
}

// Rows as the writers make them: three without a writer, then a and b interleaved by id.
std::vector<StoredRow> table() {
    std::vector<StoredRow> rows;
    std::string legacy;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        StoredRow r{id, "", 0, "old " + std::to_string(id), ""};
        // Keeps the link twice: in the row, and in legacy as the input for the next row. These
        // rows use NextChain, which takes no key, so they hold under whatever key the verifier
        // has.
        r.link = legacy = NextChain(legacy, chained(r));
        rows.push_back(r);
    }
    std::string links[2];
    std::uint64_t seqs[2] = {0, 0};
    for (std::uint64_t id = 4; id <= 13; ++id) {
        // Even ids go to host-a and odd ids to host-b. host-a thus gets ids 4, 6, 8, 10 and 12 as
        // seq 1 to 5, and host-b gets 5, 7, 9, 11 and 13 as seq 1 to 5. The cases below rely on
        // this layout.
        const int w = static_cast<int>(id % 2);
        StoredRow r{id, w == 0 ? "host-a:8080" : "host-b:8080", ++seqs[w],
                    "entry " + std::to_string(id), ""};
        // Each writer has its own chain starting from an empty link, so a break in one leaves the
        // other intact.
        r.link = links[w] = NextLink(kKey, links[w], chained(r), r.writer, r.seq);
        rows.push_back(r);
    }
    return rows;
}

// Runs all rows through one verifier and returns its fault lines, with "needs key" last if it asks
// for one. Rows are taken by value because they are sorted here, while the callers keep theirs in
// id order.
std::vector<std::string> verify(std::vector<StoredRow> rows, const std::string& key = kKey) {
    OperationLogVerifier v(key);
    // Puts each writer's rows together in seq order, with the id deciding between equal numbers.
    // Rows without a writer all have seq 0 and so come in id order. Sorting by id instead would
    // hide swapped ids from the verifier.
    std::sort(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) {
        return std::tie(a.writer, a.seq, a.id) < std::tie(b.writer, b.seq, b.id);
    });
    for (const auto& r : rows) {
        if (r.writer.empty()) {
            v.AddUnwritten(r.id, chained(r), r.link);
        }
    }
    for (const auto& r : rows) {
        if (!r.writer.empty()) {
            v.AddWritten(r.id, r.writer, r.seq, chained(r), r.link);
        }
    }
    std::vector<std::string> lines;
    // Faults come back in id order, not in the order the rows were added: host-a's id 12 is added
    // before host-b's id 5, yet the last case below expects 5 first.
    for (const auto& f : v.Faults()) {
        lines.push_back(FaultLine(f));
    }
    if (v.NeedsKey()) {
        lines.push_back("needs key");
    }
    return lines;
}

// The id must exist, since the result of the search is dereferenced unchecked. The reference
// points into the vector, so it ends with an erase or a push_back that moves the rows.
StoredRow& byId(std::vector<StoredRow>& rows, std::uint64_t id) {
    return *std::find_if(rows.begin(), rows.end(), [&](const StoredRow& r) { return r.id == id; });
}

// Each break must give one fault, at the first row where it shows. The rows after it are checked
// against the stored link before them, so they do not repeat the fault.
TEST(OperationLogVerifierTest, FindsEveryBreakOnceWithItsKind) {
    struct Case {
        const char* name;
        std::function<void(std::vector<StoredRow>&)> tamper;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"intact", [](auto&) {}, {}},
        {"edited row",
         [](auto& rows) { byId(rows, 6).description = "forged"; },
         {"broken at id 6 (writer host-a:8080): edited"}},
        {"deleted in the middle",
         [](auto& rows) {
             // Id 7 is host-b's seq 2, so seq 3 at id 9 follows seq 1. The fault names the row
             // after the gap, as the deleted row can no longer be named.
             rows.erase(std::find_if(rows.begin(), rows.end(),
                                     [](const StoredRow& r) { return r.id == 7; }));
         },
         {"broken at id 9 (writer host-b:8080): missing before"}},
        {"first rows of a writer deleted",
         [](auto& rows) {
             // Id 4 is host-a's seq 1. Its chain now begins with seq 2 at id 6, which counts as a
             // gap although no row of that writer stands before it.
             rows.erase(std::find_if(rows.begin(), rows.end(),
                                     [](const StoredRow& r) { return r.id == 4; }));
         },
         {"broken at id 6 (writer host-a:8080): missing before"}},
        {"two rows swapped with their ids kept",
         [](auto& rows) { std::swap(byId(rows, 8).id, byId(rows, 10).id); },
         {"broken at id 8 (writer host-a:8080): out of order"}},
        {"a forged row with a plain SHA-256 link",
         [](auto& rows) {
             // Takes the next free id and host-a's next number after seq 5 at id 12, so neither a
             // gap nor the order gives it away. The link alone does, as it was made without the
             // key.
             StoredRow f{14, "host-a:8080", 6, "新增账号", ""};
             f.link = NextChain(byId(rows, 12).link, chained(f));
             rows.push_back(f);
         },
         {"broken at id 14 (writer host-a:8080): edited"}},
        {"breaks on two writers and the unwritten rows",
         [](auto& rows) {
             byId(rows, 2).description = "x";
             byId(rows, 5).description = "x";
             byId(rows, 12).description = "x";
         },
         {"broken at id 2", "broken at id 5 (writer host-b:8080): edited",
          "broken at id 12 (writer host-a:8080): edited"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = table();
        c.tamper(rows);
        EXPECT_EQ(verify(rows), c.want);
    }
}

TEST(OperationLogVerifierTest, LinksDependOnTheKeyAndRowsWithWritersNeedOne) {
    const auto rows = table();
    // Ten faults are the five rows of each writer. The three rows without a writer were linked
    // without a key and still hold.
    EXPECT_EQ(verify(rows, ChainKey("", std::string(64, 'b'))).size(), 10U);  // every row
    // No row of either writer holds without the key, and the verifier then asks for it instead of
    // reporting ten edited rows.
    EXPECT_EQ(verify(rows, ""), std::vector<std::string>{"needs key"});
    EXPECT_NE(ChainKey("an audit key of at least 32 bytes!", std::string(64, 'a')), kKey);
    // A link covers the writer and the number, not only the columns.
    const StoredRow& r = rows[3];
    // rows[3] is id 4, the first row of host-a, so its link was made from an empty one. Each check
    // changes one input and keeps the rest.
    EXPECT_NE(NextLink(kKey, "", chained(r), "host-c:8080", r.seq), r.link);
    EXPECT_NE(NextLink(kKey, "", chained(r), r.writer, r.seq + 1), r.link);
}

// Rows of writers a and b, the first `keyless` of each writer's rows linked without a key (as a
// server without one on a Galera node links them), the rest under kKey.
std::vector<StoredRow> keylessThenKeyed(std::uint64_t keyless) {
    std::vector<StoredRow> rows;
    std::string links[2];
    std::uint64_t seqs[2] = {0, 0};
    for (std::uint64_t id = 1; id <= 12; ++id) {
        const int w = static_cast<int>(id % 2);
        StoredRow r{id, w == 0 ? "host-a:8080" : "host-b:8080", ++seqs[w],
                    "entry " + std::to_string(id), ""};
        // Even ids are host-a and odd ids host-b, six rows each. With keyless at 3, seq 1 to 3 of
        // both writers are ids 1 to 6, so the keyed rows are ids 7 to 12.
        const std::string& key = r.seq <= keyless ? KeylessChainKey() : kKey;
        r.link = links[w] = NextLink(key, links[w], chained(r), r.writer, r.seq);
        rows.push_back(r);
    }
    return rows;
}

// Links without a key are accepted until a writer's first keyed row, whether or not the verifier
// has a key. After that row such a link is a fault, or anyone able to write the table could append
// rows that pass.
TEST(OperationLogVerifierTest, ChainsWrittenWithoutAKeyHoldAsTheStartOfEachWriter) {
    struct Case {
        const char* name;
        std::uint64_t keyless;  // rows of each writer linked without a key
        std::string key;        // the verifier's
        std::function<void(std::vector<StoredRow>&)> tamper;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"all without a key, checked without one", 6, "", [](auto&) {}, {}},
        {"all without a key, checked with one", 6, kKey, [](auto&) {}, {}},
        {"a key given later", 3, kKey, [](auto&) {}, {}},
        {"edited, checked without a key",
         6,
         "",
         [](auto& rows) { byId(rows, 5).description = "forged"; },
         {"broken at id 5 (writer host-b:8080): edited"}},
        {"deleted in the middle, checked without a key",
         6,
         "",
         [](auto& rows) {
             rows.erase(std::find_if(rows.begin(), rows.end(),
                                     [](const StoredRow& r) { return r.id == 6; }));
         },
         {"broken at id 8 (writer host-a:8080): missing before"}},
        {"a keyless link after a keyed row",
         3,
         kKey,
         [](auto& rows) {
             StoredRow& r = byId(rows, 11);  // host-b's sixth row; its fifth is keyed
             r.description = "新增账号";
             // Continues correctly from the keyed link of id 9, so the missing key is the one
             // thing wrong with it.
             r.link = NextLink(KeylessChainKey(), byId(rows, 9).link, chained(r), r.writer, r.seq);
         },
         {"broken at id 11 (writer host-b:8080): edited"}},
        {"keyed rows checked without the key",
         3,
         "",
         [](auto&) {},
         {"broken at id 7 (writer host-b:8080): edited",
          "broken at id 8 (writer host-a:8080): edited",
          "broken at id 9 (writer host-b:8080): edited",
          "broken at id 10 (writer host-a:8080): edited",
          "broken at id 11 (writer host-b:8080): edited",
          "broken at id 12 (writer host-a:8080): edited"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = keylessThenKeyed(c.keyless);
        c.tamper(rows);
        // In the last case the keyless start holds without a key, so the keyed rows count as
        // edited and no key is asked for, unlike a table whose writers' rows are all keyed.
        EXPECT_EQ(verify(rows, c.key), c.want);
    }
    EXPECT_NE(KeylessChainKey(), kKey);
    EXPECT_FALSE(KeylessChainKey().empty());
}

// An anchor is found after a timestamp or a foreign prefix, and with a carriage return at the end
// of its line. The middle line has the marker but no numeric id, so two anchors must come back, in
// the order of the text. The first writer contains a space, which must not cut the name short.
TEST(OperationLogAnchorTest, AnchorsAreFoundInLogLines) {
    const ChainAnchor a{"web 1:8080", 42, 7, std::string(64, 'f')};
    const std::string log = "2027-01-02 03:04:05.678 [INFO] : " + AnchorMessage(a) +
                            "\n2027-01-02 03:04:06.000 [INFO] : 操作日志锚点 id=x seq=1\n"
                            "collector-prefix " +
                            AnchorMessage({"b:1", 1, 1, "ab"}) + "\r\n";
    const auto anchors = ParseAnchors(log);
    ASSERT_EQ(anchors.size(), 2U);
    EXPECT_EQ(anchors[0].Writer, "web 1:8080");
    EXPECT_EQ(anchors[0].Id, 42U);
    EXPECT_EQ(anchors[0].Seq, 7U);
    EXPECT_EQ(anchors[0].Link, a.Link);
    EXPECT_EQ(anchors[1].Writer, "b:1");
}

}  // namespace
