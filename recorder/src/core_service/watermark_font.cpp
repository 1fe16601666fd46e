#include "core_service/watermark_font.h"

#include <cstring>

// Bounds of the font bytes, from the assembled embedded_font.S.
extern "C" const unsigned char tavro_embedded_font[];
extern "C" const unsigned char tavro_embedded_font_end[];

namespace tavro {
namespace recording {

namespace {

// The built-in font is a collection; the watermarks draw with this face.
constexpr const char* kBuiltInFamily = "Noto Sans CJK SC";
constexpr const char* kBuiltInStyle = "Regular";

FT_Long built_in_size() {
  return static_cast<FT_Long>(tavro_embedded_font_end - tavro_embedded_font);
}

// The face of the collection with the family and style above; 0 when the
// font holds one face or none of them matches.
FT_Long built_in_face_index(FT_Library library) {
  FT_Face probe = nullptr;
  if (FT_New_Memory_Face(library, tavro_embedded_font, built_in_size(), -1, &probe) != 0) return 0;
  const FT_Long faces = probe->num_faces;
  FT_Done_Face(probe);
  for (FT_Long i = 0; i < faces; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, tavro_embedded_font, built_in_size(), i, &face) != 0) continue;
    const bool match = face->family_name != nullptr && face->style_name != nullptr &&
                       std::strcmp(face->family_name, kBuiltInFamily) == 0 &&
                       std::strcmp(face->style_name, kBuiltInStyle) == 0;
    FT_Done_Face(face);
    if (match) return i;
  }
  return 0;
}

}  // namespace

FT_Error open_watermark_face(FT_Library library, const std::string& path, FT_Face* face) {
  if (!path.empty()) return FT_New_Face(library, path.c_str(), 0, face);
  // The bytes never change: the face is looked up once per process.
  static const FT_Long index = built_in_face_index(library);
  return FT_New_Memory_Face(library, tavro_embedded_font, built_in_size(), index, face);
}

}  // namespace recording
}  // namespace tavro
