#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

class QIODevice;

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

// The lines of a text one at a time, as splitLines cuts them, each a view
// into the text and with whether a line break ended it (only the last line
// of a text can lack one).
class LineCursor {
public:
    LineCursor() = default;
    explicit LineCursor(QStringView text) : text_(text) {}
    bool next(QStringView& line, bool& ended);

private:
    QStringView text_;
    qsizetype at_ = 0;
};

// A text file's lines read a block at a time, so a file of any length costs
// the memory of a block: the same lines, decoded the same way, as
// splitLines(decodeText(the whole file)).
class TextFileLines {
public:
    static constexpr qint64 kBlockBytes = 1 << 20;

    explicit TextFileLines(QIODevice& file, qint64 blockBytes = kBlockBytes);

    // The next line, valid until the next call; false at the end of the file
    // and when it cannot be read further (then outcome() says why).
    bool next(QStringView& line, bool& ended);
    const FileOutcome& outcome() const { return outcome_; }

private:
    bool decodeMore();

    QIODevice& file_;
    qint64 blockBytes_;
    QByteArray pending_;  // read, not yet decoded
    bool started_ = false;  // the encoding is known
    bool decodedAny_ = false;
    bool atEnd_ = false;
    TextEncoding encoding_ = TextEncoding::Ansi;
    QString text_;  // decoded whole lines
    LineCursor cursor_;
    FileOutcome outcome_;
};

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
