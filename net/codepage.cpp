#include "net/codepage.h"

#include <QList>

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace norvik::codepage {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(handle_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of input; on a sequence the target lacks, writes
    // replacement and skips one input unit of unitSize bytes.
    QByteArray convert(const QByteArray& input, const QByteArray& replacement, int unitSize) {
        QByteArray output;
        output.reserve(input.size() * 2 + 16);
        char* in = const_cast<char*>(input.constData());
        size_t inLeft = static_cast<size_t>(input.size());
        char buffer[4096];
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            char* out = buffer;
            size_t outLeft = sizeof buffer;
            const size_t result = iconv(handle_, &in, &inLeft, &out, &outLeft);
            output.append(buffer, static_cast<qsizetype>(out - buffer));
            if (result != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (a truncated sequence at the end): replace one unit.
            output.append(replacement);
            const size_t skip = std::min(inLeft, static_cast<size_t>(unitSize));
            in += skip;
            inLeft -= skip;
        }
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        iconv(handle_, nullptr, nullptr, &out, &outLeft);
        output.append(buffer, static_cast<qsizetype>(out - buffer));
        return output;
    }

private:
    iconv_t handle_;
};

}  // namespace

QByteArray toAnsi(const QString& text) {
    // UTF-32 input lets a lacking character be skipped as exactly one unit.
    QByteArray utf32;
    utf32.reserve(text.size() * 4);
    for (const uint c : text.toUcs4()) {
        const char bytes[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                               static_cast<char>((c >> 16) & 0xFF), static_cast<char>((c >> 24) & 0xFF)};
        utf32.append(bytes, 4);
    }
    // Opening a converter costs more than a short conversion; keep one per thread.
    thread_local Converter converter("GBK", "UTF-32LE");
    return converter.convert(utf32, QByteArrayLiteral("?"), 4);
}

QString fromAnsi(const QByteArray& bytes) {
    thread_local Converter converter("UTF-8", "GBK");
    return QString::fromUtf8(converter.convert(bytes, QByteArrayLiteral("\xEF\xBF\xBD"), 1));
}

QString narrow(const QString& text) { return fromAnsi(toAnsi(text)); }

}  // namespace norvik::codepage
