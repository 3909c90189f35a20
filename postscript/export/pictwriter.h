// The picture writer (PICTGenerator, used through its FontRW class operations): characters of a
// font set in lines at a point size and recorded as a picture, each contour a smoothed polygon
// between the polygon picture comments, optionally followed by the EPS text of the same
// characters as PostScript comments.
//
//   FontRW::WriteFontFile (font, request)        with flag kExportWriteFile: a picture file, a
//                                                 512-byte header then the picture, written to a
//                                                 temporary that replaces the request's file
//   FontRW::Generate (font, stream, request)      header and picture to the stream; with
//                                                 kExportKeepPicture (or no stream) the picture
//                                                 is left in request->picture instead
//
// Layout: the first baseline lies the ascender (font tag 0) below 20 points from the top, the
// first character 20 points from the left; a line ends past 1656 points or at a return (13).
// Kerning pairs (font tag 139) add their scaled value after a character. The frame runs from
// (0, 0) to the widest line's end and the last baseline's descender (font tag 15). Points and frame
// must stay within 16 bits (failure 12042, nothing written); an empty picture fails with -108.
#pragma once
#include <cstdint>

#include "postscript/export/exportrequest.h"

inline constexpr int32_t kPictureFileHeaderSize = 512;

// Picture comments of the writer.
inline constexpr int16_t kPicCommentDrawingBegin = 130;
inline constexpr int16_t kPicCommentDrawingEnd = 131;
inline constexpr int16_t kPicCommentPolyBegin = 160;
inline constexpr int16_t kPicCommentPolyEnd = 161;
inline constexpr int16_t kPicCommentPolyIgnore = 163;
inline constexpr int16_t kPicCommentPolySmooth = 164;
inline constexpr int16_t kPicCommentPolyClose = 165;
inline constexpr int16_t kPicCommentPostScriptHandle = 192;
// The EPS text goes into the picture in pieces of this many bytes.
inline constexpr int32_t kPicturePostScriptPiece = 80;

// Records the picture of the request's characters (the caller owns the answer).
TbxPicture recordCharacterPicture(ObjRef font, const ExportRequest& request);
