#pragma once
// Serial front end of the simulated cutter: a pseudo-terminal whose slave side a client opens
// like any serial device, with the engine answering on the master side.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/cutter_model.h"

namespace zel::sim {

struct SerialOptions {
  // Paces both directions at the wire time of this rate, 8N1 (10 bits a byte); 0 = no pacing.
  int baud = 0;
  // XOFF (19) from the host holds our output until XON (17); both are taken off the input,
  // except while the firmware loader runs, when every byte is data.
  bool xon_xoff = true;
};

class PtyServer {
 public:
  // Opens the pseudo-terminal at once; throws std::runtime_error when none can be had.
  explicit PtyServer(std::shared_ptr<CutterModel> model, SerialOptions options = {});
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  CutterModel& model() { return *model_; }
  std::shared_ptr<CutterModel> shared_model() const { return model_; }

  // Serves on a background thread until stop() or destruction.
  void start();
  // Serves on the calling thread until stop() is called from elsewhere.
  void run();
  void stop();

 private:
  std::shared_ptr<CutterModel> model_;
  SerialOptions options_;
  int master_ = -1;
  int held_slave_ = -1;  // keeps the line up while no client has it open
  int wake_ = -1;        // eventfd that interrupts the poll on stop()
  std::string slave_path_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zel::sim
