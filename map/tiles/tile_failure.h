#pragma once

#include <QString>

namespace norvik::tiles {

// Why a tile could not be had, as a user is told it.
enum class TileFailure {
    None,
    NoNetwork,    // no route, no name resolution, no network at all
    Refused,      // the provider's host refused the connection
    Timeout,      // silence, or no whole answer within the deadline
    Interrupted,  // the connection broke off mid-answer
    NotFound,     // 404: the provider has no such tile
    Forbidden,    // 401/403: the provider refuses us this tile
    ServerError,  // 5xx or 429: the provider is in trouble or asks us to slow down
    NotImage,     // an answer that is no image (an HTML page, a JSON refusal)
    TooLarge,     // a body beyond the size limit
    NoKey,        // the layer needs a key and none is set
    NotStored,    // fetched, but the layer's cache file cannot be written (read-only, made elsewhere)
    DiskFull,     // fetched, but the disk of the cache is full
};

// "拒绝连接", "404 无此瓦片", ...
QString tileFailureText(TileFailure failure);

// The failures that say the provider cannot be reached or is misbehaving:
// they count towards its back-off. A 404 or a page of HTML is an answer.
bool isProviderFailure(TileFailure failure);

// A short code for the page ("refused", "notFound"...).
QString tileFailureCode(TileFailure failure);

}  // namespace norvik::tiles
