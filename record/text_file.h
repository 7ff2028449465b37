#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace norvik {

// The outcome of a file operation: ok, or the system's reason why not, ready
// to be shown to the operator.
struct FileOutcome {
    bool ok = true;
    QString error;

    static FileOutcome success() { return {}; }
    static FileOutcome failure(const QString& reason) { return {false, reason}; }
    explicit operator bool() const { return ok; }
};

// How a text file is encoded. A file without a byte-order mark is in the ANSI
// code page (GBK); one with a mark is read and written back in the encoding
// the mark names, mark included.
enum class TextEncoding { Ansi, Utf8, Utf16LittleEndian, Utf16BigEndian };

TextEncoding encodingOf(const QByteArray& fileStart);
QByteArray byteOrderMark(TextEncoding encoding);  // empty for Ansi

// Text in the given encoding, without a byte-order mark.
QByteArray encodeText(const QString& text, TextEncoding encoding);

// A whole file's bytes as text; the byte-order mark chooses the decoding and
// is not part of the text.
QString decodeText(const QByteArray& fileBytes);

// Lines end at CR LF, LF or CR; a break at the very end adds no empty line.
QStringList splitLines(const QString& text);

struct TextLines {
    FileOutcome outcome;
    QStringList lines;
    TextEncoding encoding = TextEncoding::Ansi;
};

// Reads a whole text file as lines.
TextLines loadTextLines(const QString& path);

// Appends `line` and a CR LF to a text file in the file's own encoding, first
// adding a CR LF when the file does not end with a line break. A missing file
// is created in the ANSI code page without a mark, beginning with
// `headerForNewFile` and its CR LF unless that is empty. The line is on disk
// when this returns ok; on failure the file is left as it was.
FileOutcome appendLine(const QString& path, const QString& line, const QString& headerForNewFile = {});

// Appends bytes as they are to a file, creating it when missing; on disk when
// this returns ok, and on failure the file is left as it was.
FileOutcome appendBytes(const QString& path, const QByteArray& bytes);

}  // namespace norvik
