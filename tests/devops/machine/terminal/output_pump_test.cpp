// The terminal's output pump and its token bucket on a clock of the test's own: pacing, UTF-8
// and back-pressure without sockets.
#include "devops/machine/terminal/output_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/utils/utf8.h"
#include "devops/machine/terminal/token_bucket.h"

namespace devops::machine {
namespace {

using namespace std::chrono_literals;
using Clock = OutputPump::Clock;
using Kind = OutputPump::Step::Kind;

constexpr std::string_view kFffd = "\xef\xbf\xbd";
// A fixed instant from which the tests count their times, so results do not depend on how fast the
// machine runs.
const Clock::time_point kStart = Clock::time_point() + 1000h;

TEST(TokenBucketTest, TwoGoAtOnceThenOneEveryPeriod) {
    // Holds two tokens at most and gains one every 60 ms.
    TokenBucket bucket(2, 60ms, kStart);
    EXPECT_TRUE(bucket.TryTake(kStart));
    EXPECT_TRUE(bucket.TryTake(kStart + 1ms));
    EXPECT_FALSE(bucket.TryTake(kStart + 2ms));
    // Counted from the first take out of the full bucket.
    EXPECT_EQ(bucket.NextToken(kStart + 2ms), kStart + 60ms);
    EXPECT_FALSE(bucket.TryTake(kStart + 59ms));
    EXPECT_TRUE(bucket.TryTake(kStart + 60ms));
    // The steps stay on the grid of the first take: the token due at 60 ms was taken then, so the
    // next is due at 120 ms, although the question is asked at 61 ms.
    EXPECT_EQ(bucket.NextToken(kStart + 61ms), kStart + 120ms);
    // A long quiet refills it to two, never more.
    EXPECT_EQ(bucket.NextToken(kStart + 10s), kStart + 10s);
    EXPECT_TRUE(bucket.TryTake(kStart + 10s));
    EXPECT_TRUE(bucket.TryTake(kStart + 10s));
    EXPECT_FALSE(bucket.TryTake(kStart + 10s));
}

// The default of 1 MiB is far above what the pacing tests print, so only the test that passes a
// small limit meets a full queue.
OutputPump::Settings settings(std::size_t queueBytes = 1 << 20) {
    OutputPump::Settings s;
    s.SendQueueBytes = queueBytes;
    return s;
}

// A pump with the test's clock and a sender that sends at once.
struct Driven {
    // The pump and the test's clock must start at the same instant, as each later time is an
    // offset from it.
    explicit Driven(OutputPump::Settings s = settings()) : pump(s, kStart) {}

    OutputPump pump;
    Clock::time_point now = kStart;
    std::vector<std::string> sent;
    std::vector<Clock::time_point> sentAt;

    // Asks the pump at now until it has nothing more to send then; gives its last answer.
    OutputPump::Step Run(bool finishing = false) {
        // Plays the sender: as long as Next answers Send, it records the message and its time, and
        // reports it out. Any other answer ends the loop and tells the caller what the pump waits
        // for, with Until as the time to ask again.
        for (;;) {
            std::string message;
            auto step = pump.Next(now, message, finishing);
            if (step.What != Kind::Send) {
                return step;
            }
            EXPECT_FALSE(message.empty());
            sent.push_back(message);
            sentAt.push_back(now);
            // Without this report the message would still count against the send queue.
            pump.Sent();
        }
    }
    // Offers bytes at now and runs the sender.
    OutputPump::Step Print(std::string_view bytes) {
        EXPECT_TRUE(pump.Offer(bytes));
        return Run();
    }
};

TEST(OutputPumpTest, KeysAfterAQuietMomentOrRightAfterAnEchoGoAtOnce) {
    Driven d;
    EXPECT_EQ(d.Run().What, Kind::Idle);
    // "a" takes the first token at 0 ms and "b" the second at 20 ms. "c" at 40 ms finds none, and
    // the next is due at 60 ms, counted from the first take.
    d.Print("a");
    d.now += 20ms;
    d.Print("b");  // 20 ms after the last echo: the second token
    ASSERT_EQ(d.sent, (std::vector<std::string>{"a", "b"}));
    d.now += 20ms;
    auto step = d.Print("c");  // a third within 60 ms waits for the next token
    EXPECT_EQ(step.What, Kind::AwaitToken);
    EXPECT_EQ(step.Until, kStart + 60ms);
    d.now += 10ms;
    d.Print("d");  // output meanwhile joins the waiting message
    d.now = step.Until;
    EXPECT_EQ(d.Run().What, Kind::Idle);
    EXPECT_EQ(d.sent.back(), "cd");
    // Longer than the two periods of 60 ms that a full refill needs, so "e" and "f" both find a
    // token.
    d.now += 300ms;
    d.Print("e");
    d.Print("f");
    EXPECT_EQ(d.sentAt.back(), d.now) << "after a quiet moment, two go at once";
}

TEST(OutputPumpTest, FloodSendsEverythingInOrderInAboutOneMessagePerPeriod) {
    struct Case {
        std::string_view name;
        Clock::duration every;  // one piece of output this often
        Clock::duration length;
    };
    const Case cases[] = {
        {"every millisecond for 3 s", 1ms, 3s},
        {"every 7 ms for 2 s", 7ms, 2s},
        {"every 59 ms for 2 s", 59ms, 2s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driven d;
        std::string printed;
        int n = 0;
        // The sender wakes at each piece, and when the pump's wait ends before the next one.
        for (; d.now - kStart < c.length;) {
            std::string piece = "line " + std::to_string(++n) + "\r\n";
            printed += piece;
            auto step = d.Print(piece);
            auto next = d.now + c.every;
            // Moves the clock to the pump's own deadline when that falls before the next piece.
            // With a piece every 7 ms, the token due at 60 ms lies between the pieces at 56 and 63
            // ms, and sending only at 63 ms would make the pacing look slower than it is.
            while (step.What == Kind::AwaitToken && step.Until < next) {
                d.now = step.Until;
                step = d.Run();
            }
            d.now = next;
        }
        const auto lasted = d.now - kStart;
        d.Run();
        // Printing has stopped; one period per step frees a token each time until the rest is out.
        while (d.pump.Queued() > 0) {
            d.now += 60ms;
            d.Run();
        }
        std::string received;
        for (const auto& m : d.sent) {
            received += m;
        }
        EXPECT_EQ(received, printed);
        // The time rounded up to whole periods: 3 s gives 50 ticks, so 49 to 52 messages are
        // accepted. The upper margin leaves room for the two that may go at once at the start and
        // for the rest sent at the end.
        const auto ticks = static_cast<std::size_t>((lasted + 59ms) / 60ms);
        EXPECT_LE(d.sent.size(), ticks + 2);
        if (c.every < 60ms) {
            EXPECT_GE(d.sent.size(), ticks - 1) << "a flood waited longer than the pacing asks";
        }
    }
}

TEST(OutputPumpTest, CharactersCutBetweenReadsAreCompletedOrReplaced) {
    const std::string fffd(kFffd);
    {
        SCOPED_TRACE("the rest comes");
        Driven d;
        auto step = d.Print("\xe4");
        EXPECT_EQ(step.What, Kind::AwaitOutput);
        EXPECT_TRUE(d.sent.empty()) << "a lone lead byte uses no token";
        d.now += 5ms;
        // Completes the character, which takes the first token at 5 ms. The two bytes after it are
        // held in turn and go out with "!" at 10 ms on the second token.
        d.Print("\xb8\xad");
        d.Print("\xe4\xb8");
        d.now += 5ms;
        d.Print("\xad!");
        EXPECT_EQ(d.sent, (std::vector<std::string>{"\xe4\xb8\xad", "\xe4\xb8\xad!"}));
    }
    {
        SCOPED_TRACE("the rest never comes: U+FFFD after the wait");
        Driven d;
        // "ok" goes at once and the two bytes of an unfinished character stay behind. They are
        // held for 60 ms: at 59 ms the pump still waits, at 60 ms each byte becomes one U+FFFD.
        auto step = d.Print("ok\xe4\xb8");
        EXPECT_EQ(step.What, Kind::AwaitOutput);
        EXPECT_EQ(step.Until, kStart + 60ms);
        d.now += 59ms;
        EXPECT_EQ(d.Run().What, Kind::AwaitOutput);
        d.now += 1ms;
        EXPECT_EQ(d.Run().What, Kind::Idle);
        EXPECT_EQ(d.sent, (std::vector<std::string>{"ok", fffd + fffd}));
    }
    {
        SCOPED_TRACE("the next read does not complete it");
        Driven d;
        d.Print("\xe4");
        d.now += 10ms;
        // "x" cannot continue the held byte and "y" cannot continue the new one, so both lead
        // bytes are replaced and everything leaves as one message.
        d.Print("x\xe9y");
        EXPECT_EQ(d.sent, (std::vector<std::string>{fffd + "x" + fffd + "y"}));
    }
    {
        SCOPED_TRACE("the shell ended: at once");
        Driven d;
        d.Print("z\xf0\x9f");
        // With finishing set the pump does not wait for a rest that can no longer come.
        EXPECT_EQ(d.Run(true).What, Kind::Idle);
        EXPECT_EQ(d.sent, (std::vector<std::string>{"z", fffd + fffd}));
    }
    {
        SCOPED_TRACE("the first bytes of /bin/ls");
        Driven d;
        constexpr char kElfHead[] =
            "\x7f"
            "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0\xd0\x67\0\0";
        const std::string elf(kElfHead, sizeof kElfHead - 1);  // its NULs included
        d.Print(elf);
        ASSERT_EQ(d.sent.size(), 1u);
        EXPECT_EQ(d.sent[0], base::utils::ValidUtf8(elf));
    }
}

TEST(OutputPumpTest, FullSendQueueRefusesOutputUntilTheBrowserTookSome) {
    Driven d(settings(100));
    EXPECT_TRUE(d.pump.Offer(std::string(250, 'a'))) << "a first piece goes whatever its size";
    EXPECT_FALSE(d.pump.Offer("b"));
    std::string message;
    ASSERT_EQ(d.pump.Next(d.now, message).What, Kind::Send);
    EXPECT_EQ(message.size(), 250u);
    // A message handed out by Next keeps its bytes in the queue until Sent, so the room is not
    // given away twice.
    EXPECT_FALSE(d.pump.Offer("b")) << "the message is not out yet";
    int delivered = 0;
    d.pump.ResumeIfRoom([&] { ++delivered; });
    EXPECT_EQ(delivered, 0) << "resumed while the queue is full";

    d.pump.Sent();
    EXPECT_EQ(d.pump.Queued(), 0u);
    // Inside the callback the limit of 100 does not apply: 80 and 80 bytes are both taken and 160
    // are queued. Refusing the second would leave output stranded that the channel has already
    // handed over.
    d.pump.ResumeIfRoom([&] {
        ++delivered;
        // What the channel held is taken whole.
        EXPECT_TRUE(d.pump.Offer(std::string(80, 'b')));
        EXPECT_TRUE(d.pump.Offer(std::string(80, 'c')));
    });
    // Nothing was refused since the last resume and the queue is over its limit, so the callback
    // must not run again.
    d.pump.ResumeIfRoom([&] { ++delivered; });
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(d.pump.Queued(), 160u);
    // Outside the callback the limit holds again.
    EXPECT_FALSE(d.pump.Offer("d"));
    d.now += 60ms;
    d.Run();
    EXPECT_EQ(d.sent.back(), std::string(80, 'b') + std::string(80, 'c'));
}

TEST(OutputPumpTest, ResetDropsEverythingAndLaterOutput) {
    Driven d;
    d.Print("a");
    d.Print("b");
    // The two messages before used up both tokens, so this output is still waiting when Reset
    // drops it, its held lead byte included.
    d.pump.Offer("collected\xe4");
    d.pump.Reset();
    EXPECT_EQ(d.pump.Queued(), 0u);
    // Output after Reset is accepted and thrown away. A refusal would tell the caller to hold it
    // and wait for a resume.
    EXPECT_TRUE(d.pump.Offer("after the end"));
    EXPECT_EQ(d.pump.Queued(), 0u);
    d.now += 1s;
    // Even with time for new tokens and with finishing set, nothing is left to send, so sent keeps
    // its two messages.
    EXPECT_EQ(d.Run(true).What, Kind::Idle);
    EXPECT_EQ(d.sent.size(), 2u);
}

}  // namespace
}  // namespace devops::machine
