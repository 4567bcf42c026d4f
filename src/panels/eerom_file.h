#pragma once
// Saving the cutter's non-volatile memory ("EEROM", 2048 one-byte cells) to eerom.dat and writing
// such a file back, one exchange per cell.
//
// eerom.dat: exactly 2048 entries, entry i the value of cell i in upper-case hexadecimal with two
// digits, each followed by LF and then CR; nothing else (8192 bytes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/file_operation.h"

namespace zel {

class TVariableAccess;

inline constexpr int eerom_cells = 2048;
inline constexpr uint32_t eerom_base_address = 0x60000000u;
inline constexpr const char* eerom_file_name = "eerom.dat";

// Bus address of cell i: base + 2 i.
constexpr uint32_t eerom_address(int cell) { return eerom_base_address + 2u * static_cast<uint32_t>(cell); }

// The file's text for these cell values.
std::string eerom_text(const std::vector<uint8_t>& cells);

// The cell values of an eerom.dat text. Entries are read as the file's readers always have (a run
// of hexadecimal digits, then any run of CR and LF); the text must hold exactly 2048 of them, the
// last being two digits and two line-end characters with nothing after, and every value must fit
// a cell. Files with CR LF line ends instead of LF CR read the same. Nothing (and `why`) otherwise.
std::optional<std::vector<uint8_t>> parse_eerom_text(std::string_view text, std::string* why = nullptr);

struct EeromTexts {
  static constexpr const char* kSaveCaption = "Saving EEROM takes about 6 minutes.";
  static constexpr const char* kRestoreCaption = "Restoring EEROM takes about 6 minutes.";
  static constexpr const char* kCannotFind = "Cannot find eerom.dat to restore eerom values";
  static constexpr const char* kNotInFormat = "eerom.dat is not in correct format";
  static constexpr const char* kRestored = "eerom restored from eerom.dat\r\nPower off cutter and restore power";
};

// Reads every cell and writes `path` (whole or not at all). A cell whose read fails three times
// (no answer, or a reply that is not a value 0 … 255) ends the save with a message naming the
// cell, and the old file stays as it was.
OperationResult save_eerom(TVariableAccess& access, const std::string& path, OperationProgress& progress);

// Checks the whole file before anything is written (kCannotFind, kNotInFormat), then writes cells
// 0 … 2047 in order; a write the cutter does not answer in three tries ends the restore with a
// message naming the cell. Done, the message is kRestored.
OperationResult restore_eerom(TVariableAccess& access, const std::string& path, OperationProgress& progress);

}  // namespace zel
