// The main window's client area: the terminal memo (or the chart), the lines it shows, the
// 100 ms repaint and the keys typed into it.
#include "shell/terminal_display.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include "link/port_out.h"
#include "base/stash.h"
#include "shell/about_dlg.h"
#include "base/log_output.h"
#include "shell/main_form.h"
#include "base/option.h"

namespace zel {

// ----- helpers -------------------------------------------------------------------------------

TTerminalMemo::TTerminalMemo(QWidget* parent) : QPlainTextEdit(parent) {
  // Read-only, so a key press never edits the text; keyPressEvent hands its bytes to key_typed.
  // Strong focus lets the memo take those keys after a click or Tab.
  setReadOnly(true);
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setUndoRedoEnabled(false);
  // Read-only still shows where the next received character lands.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Keys with a fixed terminal meaning map to one control byte whatever text Qt reports: Enter and
// Return both give CR (13), Backspace BS (8), Esc ESC (27), Tab HT (9).
std::string TTerminalMemo::key_bytes(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return "\r";
    case Qt::Key_Backspace: return "\b";
    case Qt::Key_Escape: return "\x1b";
    case Qt::Key_Tab: return "\t";
    default: break;
  }
  // Other keys give their text, keeping only characters below 256 as single bytes: "é" (233)
  // passes as one byte, a character above 255 is dropped, and a key with no text (arrows, Shift)
  // yields an empty string.
  std::string bytes;
  for (const QChar c : event.text()) {
    if (c.unicode() < 256) bytes += static_cast<char>(c.unicode());
  }
  return bytes;
}

void TTerminalMemo::keyPressEvent(QKeyEvent* event) {
  // Each byte later goes out through uint8_t, so codes 128 to 255 reach key_typed as 128 to 255
  // and not as negative values.
  const std::string bytes = key_bytes(*event);
  if (bytes.empty()) {
    QPlainTextEdit::keyPressEvent(event);  // navigation and selection keys
    return;
  }
  if (key_typed)
    for (const char b : bytes) key_typed(static_cast<uint8_t>(b));
  // Accepted even when key_typed is unset, so a typing key never reaches the base class.
  event->accept();
}

// Trims first, then escapes: " \tA\x01B\xE9\r\n" becomes "A#1B#233", the leading blank and tab and
// the trailing CR LF gone, 0x01 and 0xE9 written as their decimal codes.
std::string clean_display_text(const std::string& text) {
  size_t begin = 0, end = text.size();
  // Bytes 0 to 32 count as trimmable; DEL and bytes above it do not, so at the ends they survive
  // as "#" codes.
  auto blank_or_control = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (begin < end && blank_or_control(text[begin])) ++begin;
  while (end > begin && blank_or_control(text[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // NULs inside the line are dropped outright rather than written as "#0".
    if (b == 0) continue;
    if (b < ' ' || b > '~') out += "#" + std::to_string(b);
    else out += static_cast<char>(b);
  }
  return out;
}

// A line exactly `width` long comes back unchanged; with width 80, a 100-character line gives its
// first 80 characters and the marker.
std::string display_cut(const std::string& line, int width) {
  if (static_cast<int>(line.size()) <= width) return line;
  return line.substr(0, static_cast<size_t>(width)) + " ... truncate for display.";
}

// Day of the month, then local time to the millisecond; the trailing blank lets the stamp be
// prefixed straight onto the text.
std::string terminal_stamp() {
  return QDateTime::currentDateTime().toString("dd.hh:mm:ss.zzz ").toStdString();
}

// ----- the client area -----------------------------------------------------------------------

void TMainFrm::build_client_area() {
  // The memo and the hidden chart page share one vertical layout, so switching view is only show
  // and hide (TerminalMenuClick, ChartMenuClick).
  auto* client = new QWidget(this);
  client->setObjectName("Client");
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);

  Memo = new TTerminalMemo(client);
  Memo->setObjectName("Memo");
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSize(design_font_size);
  Memo->setFont(font);
  // White text on the desktop's background colour.
  QPalette pal = Memo->palette();
  // darker(300) cuts the window colour's brightness to a third, giving a dark base under the white
  // text.
  pal.setColor(QPalette::Base, palette().color(QPalette::Window).darker(300));
  pal.setColor(QPalette::Text, Qt::white);
  Memo->setPalette(pal);
  // Typed keys go through MemoKeyPress, which opens a link first if none is open.
  Memo->key_typed = [this](uint16_t key) { MemoKeyPress(key); };
  layout->addWidget(Memo);

  ScrollBox = new QScrollArea(client);
  ScrollBox->setObjectName("ScrollBox");
  ScrollBox->setWidgetResizable(true);
  auto* chart_page = new QWidget;
  auto* chart_layout = new QVBoxLayout(chart_page);
  chart_model = new QChart;
  chart_model->setObjectName("chart_model");
  chart_model->setTitle("Tuning Graph");
  struct SeriesDef {
    QXYSeries* series;
    const char* name;
    const char* caption;
  };
  Series1 = new QLineSeries;
  Series2 = new QLineSeries;
  Series3 = new QLineSeries;
  Series4 = new QLineSeries;
  Series5 = new QScatterSeries;
  Series6 = new QScatterSeries;
  // Thousands of points lie close together: a marker's white border would paint over its
  // neighbours and leave the plot blank.
  for (QScatterSeries* s : {Series5, Series6}) {
    s->setMarkerSize(4);
    s->setBorderColor(Qt::transparent);
  }
  // The order here sets the legend order; all six series share the same two axes.
  const SeriesDef series[] = {{Series1, "Series1", "X motor"},    {Series2, "Series2", "Y Motor"},
                              {Series3, "Series3", "Ideal 4 ms"}, {Series4, "Series4", "Ideal 3 ms"},
                              {Series5, "Series5", "Reference"},  {Series6, "Series6", "Motor"}};
  axis_x = new QValueAxis;
  axis_y = new QValueAxis;
  axis_x->setTitleText("Servo Units");
  axis_y->setTitleText("Servo Units");
  chart_model->addAxis(axis_x, Qt::AlignBottom);
  chart_model->addAxis(axis_y, Qt::AlignLeft);
  // Each series is added to the chart before attachAxis, as the axes belong to the chart.
  for (const SeriesDef& s : series) {
    s.series->setObjectName(s.name);
    s.series->setName(s.caption);
    chart_model->addSeries(s.series);
    s.series->attachAxis(axis_x);
    s.series->attachAxis(axis_y);
  }
  chart = new QChartView(chart_model, chart_page);
  chart->setObjectName("chart");
  chart->setRenderHint(QPainter::Antialiasing);
  // Squeezed, the axes only show "..." for their labels.
  chart->setMinimumHeight(320);
  chart_layout->addWidget(chart);
  auto* footer = new QLabel("Tuning Graph", chart_page);
  footer->setObjectName("ChartFooter");
  footer->setAlignment(Qt::AlignCenter);
  chart_layout->addWidget(footer);
  ScrollBox->setWidget(chart_page);
  // Both hidden, so the terminal view is the one shown at start.
  ScrollBox->hide();
  chart->hide();
  layout->addWidget(ScrollBox);
  setCentralWidget(client);

  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  setStatusBar(StatusBar);

  // TimerTimer stops this timer while it works and restarts it afterwards, so a slow repaint never
  // has a second tick queued behind it.
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(100);
  connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  Timer->start();
}

// ----- the lines -----------------------------------------------------------------------------

void TMainFrm::show_line(const std::string& raw, bool stamp) {
  // The stamp is added before cleaning, so its trailing blank survives unless the raw text is
  // empty.
  const std::string stamped = stamp ? terminal_stamp() + raw : raw;
  std::lock_guard<std::recursive_mutex> g(screen_lock);
  const std::string text = clean_display_text(stamped);
  // Lines starting with "<" or ">" are character-log entries: they are appended to the current
  // display line rather than starting a new one.
  const bool char_text = !text.empty() && (text[0] == '<' || text[0] == '>');
  if (screen_lines.empty() && char_text) screen_lines.emplace_back();
  // A line keeps taking entries until it is longer than display_width: with width 80, a line of 78
  // characters takes a 10-character entry and reaches 88, and the next entry opens a new line.
  const bool last_long =
      !screen_lines.empty() && static_cast<int>(screen_lines.back().size()) > display_width;

  TLogOutput& log = log_output();
  if (char_text) {
    // The log line of character entries ends where its display line does, so both group the
    // same entries.
    if (char_line_open && last_long) log.write("\r\n", false, false);
    log.write(text, false, false);
    char_line_open = true;
  } else {
    // A plain line after character entries first closes the open log line, but only when character
    // logging is ticked.
    if (char_line_open && EnableCharacterLogMenu->isChecked()) log.write("\r\n", false, false);
    log.write(text, false, false);
    log.write("\r\n", false, false);
    char_line_open = false;
  }

  TPortOut* l = link();
  if (l) {
    // The oldest lines go first, to at most max_lines (a negative limit counts as 0); this runs
    // before the new line is added, so the screen may hold one extra line until TimerTimer trims
    // it.
    const auto max_lines = static_cast<size_t>(std::max(l->terminal().max_lines, 0));
    while (screen_lines.size() > max_lines) screen_lines.erase(screen_lines.begin());
  }
  if (char_text) {
    if (screen_lines.empty() || last_long) screen_lines.emplace_back();
    screen_lines.back() += text;
  } else {
    screen_lines.push_back(display_cut(text, display_width));
  }
  // The link's cursor is put at column 1 of the last line, counting lines from 1.
  if (l) l->set_cursor(1, static_cast<int>(screen_lines.size()));
  // Only marks the memo stale; the repaint comes on the next TimerTimer tick.
  display_dirty = true;
}

QString TMainFrm::display_text() {
  std::lock_guard<std::recursive_mutex> g(screen_lock);
  QString text;
  for (size_t i = 0; i < screen_lines.size(); ++i) {
    // Lines are joined with "\n" and none after the last, so the memo ends without an empty line.
    if (i) text += '\n';
    text += QString::fromLatin1(screen_lines[i].data(), static_cast<int>(screen_lines[i].size()));
  }
  return text;
}

// Keeps the flag, the menu tick and the link's own mode in step; the link part is skipped when no
// link is open.
void TMainFrm::set_terminal_mode(bool on) {
  terminal_mode = on;
  TerminalModeMenu->setChecked(on);
  if (TPortOut* l = link()) l->set_terminal_mode(on);
}

void TMainFrm::TimerTimer() {
  Timer->stop();
  // A cancel request is held for 20 ticks (about 2 s at 100 ms) and then cleared; a repeated
  // request during the hold does not restart it.
  if (cancel_requested && cancel_hold < 1) cancel_hold = 20;
  if (cancel_hold > 0 && --cancel_hold == 0) cancel_requested = false;
  {
    std::lock_guard<std::recursive_mutex> g(screen_lock);
    TPortOut* l = link();
    int changes = 0;
    // Changes are taken from the link only when it keeps its own screen lines.
    if (l && l->terminal().screen_lines) changes = l->take_screen_changes();
    // exchange reads and clears the flag in one step, so a show_line that sets it afterwards is
    // seen on the next tick.
    const bool dirty = display_dirty.exchange(false);
    if (changes != 0 || dirty) {
      // A local line counts as ScreenLineAdded, merged with any changes from the link.
      if (dirty) changes |= ScreenLineAdded;
      if (l) {
        const auto max_lines = static_cast<size_t>(std::max(l->terminal().max_lines, 0));
        while (screen_lines.size() > max_lines) {
          // New local lines push the oldest out at the top; otherwise the surplus is cut from the
          // bottom.
          if (dirty) screen_lines.erase(screen_lines.begin());
          else screen_lines.pop_back();
        }
      }
      Memo->setPlainText(display_text());
      // With only lines added, or no link, the caret goes to the end of the text; otherwise it
      // goes to the link's cursor.
      if (!l || changes == ScreenLineAdded) place_caret(changes, 0, -1);
      else place_caret(changes, l->terminal().cursor_column, l->terminal().cursor_line);
    }
  }
  Timer->start();
}

// The caret sits where the link writes next: line `cursor_line` (from 0), column
// `cursor_column` (from 1); a negative line puts it at the end.
void TMainFrm::place_caret(int, int cursor_column, int cursor_line) {
  QTextCursor c = Memo->textCursor();
  const QString text = Memo->toPlainText();
  // E.g. text "ab\ncd\nef" with cursor_line 1 and cursor_column 2: the loop stops at start 3, the
  // line ends at 5, so pos is 3 + 1 = 4, between "c" and "d".
  int pos = text.size();
  if (cursor_line >= 0) {
    int line = 0, start = 0;
    while (line < cursor_line && start <= text.size()) {
      const int lf = text.indexOf('\n', start);
      if (lf < 0) {
        // A line past the last one leaves start beyond the text, so pos stays at the end.
        start = text.size() + 1;
        break;
      }
      start = lf + 1;
      ++line;
    }
    if (start <= text.size()) {
      int end = text.indexOf('\n', start);
      if (end < 0) end = text.size();
      // Columns below 1 count as 1, and a column past the end of the line stops at that line's
      // end.
      pos = std::min(start + std::max(cursor_column - 1, 0), end);
    }
  }
  c.setPosition(pos);
  Memo->setTextCursor(c);
  Memo->ensureCursorVisible();
}

void TMainFrm::user_message() {
  TPortOut* l = link();
  if (!l) return;
  std::vector<std::string> rx, tx;
  // Received entries are shown before transmitted ones, not interleaved, and each goes in without
  // a new stamp.
  l->take_char_log(rx, tx);
  for (const std::string& e : rx) show_line(e, false);
  for (const std::string& e : tx) show_line(e, false);
}

void TMainFrm::MemoKeyPress(uint16_t key) {
  // Typing opens a link if none is open, switches on terminal mode and shows the terminal view; if
  // no link could be opened the key is not sent.
  if (!link()) OpenMenuClick();
  set_terminal_mode(true);
  if (TPortOut* l = link()) l->send_char(key);
  TerminalMenuClick();
}

// ----- menu items ----------------------------------------------------------------------------

void TMainFrm::LocalEchoMenuClick() {
  LocalEchoMenu->setChecked(!LocalEchoMenu->isChecked());
  if (TPortOut* l = link()) l->set_local_echo(LocalEchoMenu->isChecked());
}

void TMainFrm::TerminalModeMenuClick() { set_terminal_mode(!TerminalModeMenu->isChecked()); }

void TMainFrm::font_size_click(int size) {
  QFont f = Memo->font();
  f.setPointSize(size);
  Memo->setFont(f);
  // Only the item of the chosen size among 6 to 12 is ticked; a size outside that range leaves
  // none ticked.
  for (int s = 6; s <= 12; ++s) font_item(s)->setChecked(s == size);
}

void TMainFrm::TerminalMenuClick() {
  TerminalMenu->setChecked(true);
  ChartMenu->setChecked(false);
  Memo->show();
  ScrollBox->hide();
  chart->hide();
}

void TMainFrm::ChartMenuClick() {
  ChartMenu->setChecked(true);
  TerminalMenu->setChecked(false);
  Memo->hide();
  ScrollBox->show();
  chart->show();
}

void TMainFrm::EnableDebugLogMenuClick() {
  EnableDebugLogMenu->setChecked(!EnableDebugLogMenu->isChecked());
  program_settings().log = EnableDebugLogMenu->isChecked();
  if (TPortOut* l = link()) l->set_debug_log(EnableDebugLogMenu->isChecked());
}

void TMainFrm::EnableCharacterLogMenuClick() {
  EnableCharacterLogMenu->setChecked(!EnableCharacterLogMenu->isChecked());
  program_settings().character_log = EnableCharacterLogMenu->isChecked();
  if (TPortOut* l = link()) l->set_char_log(EnableCharacterLogMenu->isChecked());
}

void TMainFrm::ClearLogMenuClick() {
  if (!link()) OpenMenuClick();
  if (TPortOut* l = link()) {
    // The link's line limit is reset to terminal_lines before its screen is cleared.
    l->set_max_lines(terminal_lines);
    l->clear_screen();
  }
}

void TMainFrm::DoStashMenuClick() {
  DoStashMenu->setChecked(!DoStashMenu->isChecked());
  stash_enabled = DoStashMenu->isChecked();
}

void TMainFrm::DumpStashMenuClick() {
  // With no stash records nothing happens; otherwise the stash item is unticked before the dump.
  if (!stash_has_records()) return;
  DoStashMenu->setChecked(false);
  dump_stash(program_settings().directory.toStdString());
  Timer->start();
}

void TMainFrm::AboutMenuClick() {
  // Nothing is shown when window() finds no TAboutFrm.
  if (auto* about = qobject_cast<TAboutFrm*>(window("TAboutFrm"))) {
    about->show_centred(this);
    about->raise();
    about->activateWindow();
  }
}

}  // namespace zel
