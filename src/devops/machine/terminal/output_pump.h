#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "devops/machine/terminal/token_bucket.h"
#include "devops/machine/terminal/utf8_stream.h"

namespace devops::machine {

// What a terminal sends the browser and when, decided without sockets or timers: the shell's
// output is collected (Offer, from the SSH side), paced by a token bucket, made valid UTF-8
// (a browser drops a WebSocket whose text message is not) and bounded by the send queue, whose
// fullness leaves further output with the SSH channel until there is room (back-pressure).
// The sender asks Next what to do at a moment it gives, so tests drive it with a clock of
// their own.
class OutputPump {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Output waiting for the browser (collected and being sent) beyond which Offer refuses
        // more.
        std::size_t SendQueueBytes = std::size_t{8} << 20;
        // The bucket: Tokens at most, one more every TokenPeriod.
        int Tokens = 2;
        std::chrono::milliseconds TokenPeriod{60};
        // How long the beginning of a character waits for the rest of it before it goes out
        // as U+FFFD.
        std::chrono::milliseconds CharacterWait{60};
    };

    // What the sender does next.
    struct Step {
        enum class Kind {
            Send,         // send the message Next gave, then call Sent
            Idle,         // nothing to send: wait for output
            AwaitOutput,  // wait for output, or until Until (the rest of a character)
            AwaitToken,   // wait until Until whatever arrives (pacing)
        };
        Kind What = Kind::Idle;
        Clock::time_point Until = Clock::time_point::max();
    };

    OutputPump(Settings settings, Clock::time_point now);
    OutputPump(const OutputPump&) = delete;
    OutputPump& operator=(const OutputPump&) = delete;

    // The SSH side, from any thread; returns quickly and calls nothing. Takes the bytes, or
    // refuses them while the send queue is full (a first piece is taken whatever its size).
    bool Offer(std::string_view bytes);

    // The sender's side, from one thread at a time.
    //
    // What to do at now; for Send, message holds the text to send (its old content dropped).
    // Finishing (the shell ended): everything collected goes, a cut-off character at once.
    Step Next(Clock::time_point now, std::string& message, bool finishing = false);
    // The message of the last Send has left: its bytes leave the send queue.
    void Sent();
    // When Offer refused output and the queue has room again, runs deliver, which hands the
    // refused output over; Offer takes all of it meanwhile. Once per refusal.
    template <class Deliver>
    void ResumeIfRoom(Deliver&& deliver);
    // Drops everything collected and held, and gives the memory back; later output is dropped
    // as it comes.
    void Reset();

    // Bytes collected and not yet sent.
    std::size_t Queued() const;

  private:
    bool takeResume();
    void endDelivery();

    const Settings settings_;

    mutable std::mutex mu_;  // guards the members up to the sender's own
    std::string collected_;
    std::size_t queued_ = 0;   // collected plus the message being sent
    bool refused_ = false;     // Offer refused output, which waits in the channel
    bool delivering_ = false;  // within ResumeIfRoom's deliver
    bool reset_ = false;

    // The sender's own.
    TokenBucket bucket_;
    Utf8Stream utf8_;
    Clock::time_point heldSince_{};
    std::size_t inFlight_ = 0;  // bytes of the message being sent, as collected
};

template <class Deliver>
void OutputPump::ResumeIfRoom(Deliver&& deliver) {
    if (!takeResume()) {
        return;
    }
    struct End {
        OutputPump& pump;
        ~End() { pump.endDelivery(); }
    } end{*this};
    deliver();
}

}  // namespace devops::machine
