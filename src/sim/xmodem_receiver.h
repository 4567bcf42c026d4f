#pragma once
// The simulated cutter's firmware loader: the receiving end of the checked block transfer
// (XMODEM with the 8-bit checksum). Like the engine it does no I/O and never waits: bytes go
// in and answers come out, and the front end calls tick() now and then with the time, which
// answers NAK after a second of silence (before the first block that asks the sender to
// start, later it asks for the block again).
#include <chrono>
#include <cstdint>
#include <string>

namespace zel::sim {

struct LoaderFaults {
  int nak_first = 0;       // refuse the first N frames, whatever they hold
  bool never_ack = false;  // take frames but answer none of them (only the silence NAK follows)
};

class XmodemReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kSilence{1000};
  static constexpr const char* kCompletionText = "Reprogram of flash complete.  Now running powerup diagnostics.";

  // What a byte meant to the loader.
  enum class Took {
    not_mine,  // the loader has ended: the byte belongs to the command language
    data,      // part of a frame, an answer, or ignored line noise
    eot,       // the transfer ended; the answer carries the completion text
    cancel,    // CAN: the transfer was abandoned and the loader has ended
  };

  // Enters the loader at `baud` (the serial front end paces the line at it while it runs).
  void start(int baud, LoaderFaults faults = {});
  bool active() const { return active_; }
  int baud() const { return active_ ? baud_ : 0; }

  // One byte from the line; an answer, if any, is appended to `answer`.
  Took take(char c, std::string& answer);
  // The NAK after a second without bytes, or nothing. After the transfer has ended the same
  // silence ends the loader.
  std::string tick(Clock::time_point now);

  // The data of the blocks taken by the current or last load, fill bytes included.
  const std::string& image() const { return image_; }
  int blocks() const { return blocks_; }        // blocks taken into the image
  int frames() const { return frames_; }        // whole frames received, good or not
  int refused() const { return refused_; }      // frames answered NAK
  int duplicates() const { return duplicates_; }  // repeats of a block already taken
  int completed() const { return completed_; }  // loads that ended with EOT

 private:
  void frame_done(std::string& answer);

  bool active_ = false;
  bool eot_seen_ = false;
  int baud_ = 0;
  LoaderFaults faults_;
  int nak_first_left_ = 0;
  std::string frame_;
  uint8_t expected_ = 1;
  uint64_t bytes_ = 0;
  uint64_t bytes_at_tick_ = 0;
  Clock::time_point last_activity_{};

  std::string image_;
  int blocks_ = 0;
  int frames_ = 0;
  int refused_ = 0;
  int duplicates_ = 0;
  int completed_ = 0;
};

}  // namespace zel::sim
