#pragma once
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "link/serial.h"
#include "platform/deadline.h"

namespace zel {

class TPacketLink;

// The one link to the cutter. By its port name it is
//   "com1".."com8"  a serial device whose path is kept in the settings,
//   "/..."          a serial device path used as it is,
//   "sim"           the built-in simulated cutter, opened as a serial device,
//   "lptN", "lpt:FILE"  a printer port written as a file (/dev/lp(N-1), or FILE),
//   "lan..."        the LAN link,
//   "none"          nothing: every operation is accepted and does nothing.
class TPortOut : public TSerial {
 public:
  enum class Transport { Serial, Lan, Printer, None };

  // The serial and LAN kinds try to open at once (is_open tells); the printer port opens its
  // file and stays open until destroyed.
  TPortOut(const std::string& port_name, int baud, int parity, int data_bits, int stop_bits, int buffer_size,
           bool no_hardware_handshake, TLinkHost* host = nullptr);
  ~TPortOut() override;

  static Transport transport_for(const std::string& port_name);
  Transport transport() const { return transport_; }
  // The printer-port file a name stands for ("lpt2" is /dev/lp1, "lpt:FILE" is FILE); empty when none.
  static std::string printer_path(const std::string& port_name);
  // The cutter a LAN port name stands for: "LanHOST" is HOST port 23, "LanHOST:PORT" HOST port PORT.
  static std::pair<std::string, int> lan_address(const std::string& port_name);
  // The LAN link's packet socket while it exists (between open_port and the next open_port).
  TPacketLink* socket() const { return socket_.get(); }

  void open_port() override;
  bool read_comm() override;
  void set_timeout(std::chrono::milliseconds t) override;
  bool write_comm() override;
  void close_port() override;
  void set_fifo_trigger() override;
  void apply_comm_timeouts() override;
  void wait_write_done() override;

  void read_reply(int max_length, std::string& reply) override;
  void send_string(const std::string& text) override;
  void send_command(const std::string& command, int max_length, std::string& reply) override;
  void drain_output() override;

  bool is_lan = false;
  bool is_lpt = false;
  std::chrono::milliseconds lan_idle_limit{1000};
  // Since the last send or non-empty reply.
  Deadline last_activity{lan_idle_limit};
  int socket_timeout_ms = 1000;

 protected:
  std::string device_path() const override;
  bool handle_valid() const override;
  int poll_fd() const override;

  // ----- LAN transport ----------------------------------------------------------------------
  // The LAN link plugs in here: connect, move bytes between its socket and the queues, wait
  // for the packet in flight, disconnect. lan_connected stands for a valid port handle.
  void lan_open_port();
  bool lan_read_comm();
  bool lan_write_comm();
  void lan_close_port();
  void lan_drain_output();
  void lan_set_timeout();
  int lan_poll_fd() const;
  bool lan_connected = false;
  std::unique_ptr<TPacketLink> socket_;
  int lost_seen_ = 0;  // the socket's lost packets already counted in error_count
  // -------------------------------------------------------------------------------------------

 private:
  void write_printer(const std::string& bytes);

  Transport transport_;
  std::unique_ptr<std::ofstream> file_stream_;
};

}  // namespace zel
