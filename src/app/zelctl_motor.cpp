/*
 * Implements motor-plot, collect-motor and gains over a command-line link. motor_command checks
 * the words first, opens the port only when they pass, and dispatches to plot, collect or gains,
 * each working through one TVariableAccess. plot records requested and actual positions through a
 * ServoChart and writes them as a plot export. collect writes decoded stream positions to a file
 * until Ctrl-C or the stream ends. gains can send new gains and periods and then always reads them
 * back.
 */
#include "app/zelctl_motor.h"

#include <fstream>
#include <iostream>

#include "app/zelctl_console.h"
#include "link/link_host.h"
#include "link/port_out.h"
#include "panels/motor_data.h"
#include "panels/motor_link.h"
#include "panels/servo_chart.h"
#include "panels/tool_link.h"
#include "platform/deadline.h"

namespace zel::ctl {

namespace {

// "x"/"X" and "y"/"Y" give the engineering axis constants, and one digit 0 to 7 gives its own
// value, so "3" gives 3. "8", "03" and an empty word give nullopt.
std::optional<int> axis_number(const std::string& word) {
  if (word == "x" || word == "X") return engineering_axis_x;
  if (word == "y" || word == "Y") return engineering_axis_y;
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '7') return word[0] - '0';
  return std::nullopt;
}

// Comma-joins v[from, to), with to clipped to v's size. For example {"a","b","c"} from 1 to 5
// gives "b,c", and an empty range gives "".
std::string joined(const std::vector<std::string>& v, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < v.size(); ++i) s += (i == from ? "" : ",") + v[i];
  return s;
}

// Gains then periods as the cutter answers "S 9"; false when nothing came.
bool read_gains(const TVariableAccess& access, int axis, std::vector<std::string>& values) {
  // The reply timeout is 2 s. If the exchange itself returns nothing, one more line is read to
  // catch a reply that came after it ended.
  set_reply_timeout(access, std::chrono::seconds(2));
  std::string reply = exchange_keeping_input(access, get_gains_command(axis), gains_reply_limit);
  if (reply.empty()) reply = read_reply_line(access, gains_reply_limit);
  if (reply.empty()) return false;
  // Every slot starts empty, so any gain or period that fill_tuning_values does not reach stays
  // "".
  values.assign(tuning_gain_count + tuning_period_count, "");
  fill_tuning_values(reply, [&] { return read_reply_line(access, gains_reply_limit); }, values);
  return true;
}

// The records are read from the cutter before the file is opened, so a file that cannot be created
// is found only after the exchange. Chart lines go to err. Exit 1 when count is 0, even though the
// file has been written.
int plot(const TVariableAccess& access, const std::string& file, std::ostream& out, std::ostream& err) {
  ServoChart chart;
  chart.show_line = [&err](const std::string& text, bool) { err << text << std::endl; };
  int count = 0;
  const auto records = motor_position_plot(chart, access, &count);
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (!f) {
    err << "zelctl: unable to create " << file << std::endl;
    return 2;
  }
  PlotSeries reference, motor;
  for (const auto& r : records) {
    reference.push_back({double(r.requested_x), double(r.requested_y)});
    motor.push_back({double(r.actual_x), double(r.actual_y)});
  }
  write_plot_export(f, {}, reference, motor);
  out << records.size() << " of " << count << " records plotted, written to " << file << std::endl;
  return count > 0 ? 0 : 1;
}

// The file is opened first, so a file that cannot be created exits 2 before the stream starts. If
// begin() fails, the file is left holding only the header.
int collect(const TVariableAccess& access, const std::string& file, std::ostream& out, std::ostream& err) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (!f) {
    err << "zelctl: unable to create " << file << std::endl;
    return 2;
  }
  f << motor_position_header;
  MotorStreamLink stream(access);
  if (!stream.begin()) return 2;
  MotorStreamDecoder d;
  d.sink = [&f](int32_t x, int32_t y) { f << motor_position_line(x, y); };
  // The decoder is restarted before its first feed, so the counts start from zero.
  d.restart();
  InterruptScope ctrl_c;
  Deadline report(std::chrono::seconds(2));
  err << "collecting motor positions into " << file << ", Ctrl-C ends" << std::endl;
  // The loop exits only on Ctrl-C or when the stream stops being alive. Each pass reads at most
  // 500 with a 100 ms wait, so Ctrl-C is seen within about that time. The counters go to err every
  // 2 s.
  while (!InterruptScope::interrupted() && stream.alive()) {
    d.feed(stream.read_some(500, std::chrono::milliseconds(100)));
    if (report.expired()) {
      report.restart();
      err << d.points << " points, out of sync " << d.counters_text() << std::endl;
    }
  }
  // Without Ctrl-C the loop can only have ended because the stream died. This is captured before
  // end(), which follows either way.
  const bool gone = !InterruptScope::interrupted();
  stream.end();
  f.close();
  err << d.points << " points, out of sync " << d.counters_text() << std::endl;
  out << d.points << " points written to " << file << std::endl;
  // A lost cutter exits 1 even when points were written; otherwise zero points exit 1 and any
  // points exit 0.
  if (gone) {
    err << "zelctl: the cutter went away (DeviceGone); the collection ended early" << std::endl;
    return 1;
  }
  if (d.points == 0) {
    err << "zelctl: no motor positions came back" << std::endl;
    return 1;
  }
  return 0;
}

int gains(const TVariableAccess& access, int axis, const std::vector<std::string>& values, std::ostream& out,
          std::ostream& err) {
  // g and p tell which lists the values cover: the full count sets both, and each single count
  // sets one. With only periods, g is false, so gv is empty and pv takes every value.
  if (!values.empty()) {
    const bool g = values.size() == size_t(tuning_gain_count) || values.size() == size_t(tuning_gain_count + tuning_period_count);
    const bool p = values.size() == size_t(tuning_period_count) || values.size() == size_t(tuning_gain_count + tuning_period_count);
    if (!g && !p) {
      err << "zelctl: gains: SET takes 50 gains, 19 periods or both (69 values), not " << values.size() << std::endl;
      return 2;
    }
    const std::vector<std::string> gv(values.begin(), values.begin() + (g ? tuning_gain_count : 0));
    const std::vector<std::string> pv(values.begin() + (g ? tuning_gain_count : 0), values.end());
    // Both lists are checked before anything is sent, so one bad value sends nothing and exits 2.
    // The index of the first bad value goes into the message.
    if (auto bad = first_invalid_value(gv)) {
      err << invalid_value_message(true, *bad, gv[*bad]) << std::endl;
      return 2;
    }
    if (auto bad = first_invalid_value(pv)) {
      err << invalid_value_message(false, *bad, pv[*bad]) << std::endl;
      return 2;
    }
    if (g) send_text(access, send_gains_command(axis, gv));
    if (p) send_text(access, send_periods_command(axis, pv));
    // The sent text gets up to 10 s to leave the port, plus a 100 ms pause, before the read-back.
    wait_transmit_empty(access, Deadline(std::chrono::seconds(10)));
    pause_until(Deadline(std::chrono::milliseconds(100)));
  }
  std::vector<std::string> now;
  // The read-back runs after a SET as well, so the printed lines show what the cutter holds.
  if (!read_gains(access, axis, now)) {
    err << "zelctl: gains: no reply (is the engineering diagnostic running?)" << std::endl;
    return 1;
  }
  out << "gains " << joined(now, 0, tuning_gain_count) << '\n'
      << "periods " << joined(now, tuning_gain_count, now.size()) << std::endl;
  return 0;
}

}  // namespace

bool is_motor_command(const std::string& word) {
  return word == "motor-plot" || word == "collect-motor" || word == "gains";
}

// All words are checked before the port opens. For gains, words[1] must be an axis, and a third
// word must be SET or set followed by at least one value. "gains x foo" and "gains x SET" are both
// usage errors.
int motor_command(const std::string& port, std::optional<int> baud, const std::vector<std::string>& words,
                  std::ostream& out, std::ostream& err) {
  const std::string cmd = words.empty() ? std::string() : words[0];
  std::optional<int> axis;
  std::vector<std::string> values;
  if ((cmd == "motor-plot" || cmd == "collect-motor") && words.size() != 2) {
    err << "zelctl: usage: " << cmd << " FILE" << std::endl;
    return 2;
  }
  if (cmd == "gains") {
    if (words.size() >= 2) axis = axis_number(words[1]);
    const bool set = words.size() >= 3 && (words[2] == "SET" || words[2] == "set");
    if (!axis || (words.size() > 2 && !set) || (set && words.size() == 3)) {
      err << "zelctl: usage: gains AXIS [SET VALUES...]   (AXIS x, y or 0..7)" << std::endl;
      return 2;
    }
    if (set) values.assign(words.begin() + 3, words.end());
  }
  TLinkHost host;
  TPortOut* link = open_command_line_link(host, port, baud, err);
  if (!link) return 2;
  TVariableAccess access(link);
  // words[1] exists here because motor-plot and collect-motor were held to exactly two words
  // above.
  if (cmd == "motor-plot") return plot(access, words[1], out, err);
  if (cmd == "collect-motor") return collect(access, words[1], out, err);
  if (cmd == "gains") return gains(access, *axis, values, out, err);
  // A word that is none of the three passes the checks above, so it reaches here after the port
  // was opened and exits 2.
  err << "zelctl: unknown command " << cmd << std::endl;
  return 2;
}

}  // namespace zel::ctl
