// The firmware image reader: the file as the menu reads it, the check that refuses anything but
// a whole Intel HEX file, and the 128-byte frames an accepted image is sent in.
#include <QString>

#include "fuzz_support.h"
#include "link/block_transfer.h"
#include "panels/firmware_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string image = zel::FirmwareUpload::read_image(fuzz::write_temp_file(bytes, "image.hex"));
  FUZZ_CHECK(image == bytes);
  const std::string fault = zel::FirmwareUpload::image_fault(image);
  if (!fault.empty()) {
    (void)zel::FirmwareUpload::refused_text(QStringLiteral("image.hex"), fault);
    return 0;
  }
  // Only a file of records with an end record gets here.
  FUZZ_CHECK(image.find(':') != std::string::npos);
  // Frames as the transfer sends them: until one had to be filled out.
  size_t read_pos = 0, frames = 0;
  uint32_t block = 0;
  bool filled = false;
  while (!filled) {
    const std::string frame = zel::block_frame(++block, image, read_pos, filled);
    ++frames;
    FUZZ_CHECK(frame.size() == static_cast<size_t>(zel::xmodem::FrameSize));
    FUZZ_CHECK(static_cast<uint8_t>(frame[1]) == static_cast<uint8_t>(block));
    unsigned sum = 0;
    for (int i = 3; i < 3 + zel::xmodem::DataSize; ++i) sum += static_cast<uint8_t>(frame[static_cast<size_t>(i)]);
    FUZZ_CHECK(static_cast<uint8_t>(frame.back()) == (sum & 0xFF));
  }
  FUZZ_CHECK(frames == image.size() / zel::xmodem::DataSize + 1);
  return 0;
}
