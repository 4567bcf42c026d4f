// Material texts and force tables: a stored material value ("draw speed:v,f,v,f,", or the older
// form without the draw speed) as the settings store hands it over, the cutter's table reply to
// ESC ".vdynamicforce:", and what the window and the profile file make of either table.
#include <QString>
#include <cmath>

#include "fuzz_support.h"
#include "panels/catalogue.h"
#include "panels/dynamic.h"

namespace {

void use_table(zel::TVelocityTable table) {
  zel::sort_and_clean(table);
  for (size_t i = 1; i < table.size(); ++i) FUZZ_CHECK(table[i - 1].velocity < table[i].velocity);
  for (const QPointF& p : zel::dynamic_graph_points(table)) FUZZ_CHECK(std::isfinite(p.x()) && std::isfinite(p.y()));
  for (const auto& p : table) (void)zel::point_text(p);
  // The profile file holds the command that loads the table.
  const std::string command = zel::dynamic_table_command(table);
  FUZZ_CHECK(!command.empty() && command.back() == ':');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const zel::TMaterialValue value = zel::parse_material_value(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
  FUZZ_CHECK(value.points.size() <= static_cast<size_t>(zel::max_material_points));
  for (const auto& p : value.points) FUZZ_CHECK(p.force >= 0 && p.force <= zel::max_material_force);
  // Stored again and read back, a material keeps its draw speed and its points.
  const zel::TMaterialValue again = zel::parse_material_value(zel::material_value_text(value.draw_speed, value.points));
  FUZZ_CHECK(again.draw_speed == value.draw_speed);
  FUZZ_CHECK(again.points.size() == value.points.size());
  for (size_t i = 0; i < value.points.size(); ++i) {
    FUZZ_CHECK(again.points[i].velocity == value.points[i].velocity);
    FUZZ_CHECK(std::fabs(again.points[i].force - value.points[i].force) <= 0.05 + 1e-9);
  }
  use_table(value.points);

  const zel::TVelocityTable reply = zel::parse_dynamic_table(bytes);
  FUZZ_CHECK(reply.size() <= static_cast<size_t>(zel::max_dynamic_table_points));
  use_table(reply);
  return 0;
}
