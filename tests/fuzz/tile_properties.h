#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The properties of the fuzz targets on what the tile cache and the marks
// file read from outside: the page's tile addresses, cache files made
// anywhere, a Marks.csv any program saved.
namespace norvik::fuzz {

// tile_url: an address the page may send is refused, or names a known
//   layer, a zoom level it has and a tile inside its world, and the
//   address written back from what was read reads the same.
std::string tileUrlViolation(const std::uint8_t* data, std::size_t size);
// mbtiles: any bytes as a layer's cache file: reading and writing never
//   crash; a tile reported stored reads back as written; a file moved aside
//   as damaged keeps every byte it had.
std::string mbtilesViolation(const std::uint8_t* data, std::size_t size);
// marks: every mark read from any marks file is written again with no
//   station or note cell a spreadsheet would take for a formula, and reads
//   back as it was.
std::string marksViolation(const std::uint8_t* data, std::size_t size);

}  // namespace norvik::fuzz
