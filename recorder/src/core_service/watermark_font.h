// The font of text watermarks: a file, or the one built into the program.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

namespace tavro {
namespace recording {

// Opens the face of the font file at path, or of the built-in font (with
// CJK glyphs) when path is empty. FreeType's result.
FT_Error open_watermark_face(FT_Library library, const std::string& path, FT_Face* face);

}  // namespace recording
}  // namespace tavro
