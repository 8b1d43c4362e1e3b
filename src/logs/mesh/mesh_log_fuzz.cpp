// Fuzzes the checkMesh log reader: any text gives figures or ValueError, nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors.hpp"
#include "common/text_file.hpp"
#include "logs/mesh/mesh_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kelvane::normalize_text(text);
  try {
    const kelvane::logs::mesh::MeshMetrics m = kelvane::logs::mesh::parse_mesh_metrics(text);
    if (m.severe_nonorthogonal_faces.empty()) __builtin_trap();
  } catch (const kelvane::ValueError&) {
  }
  return 0;
}
