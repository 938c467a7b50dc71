/*
 * Turns the leading bytes of a file into something to look at: a decoded picture, text or a hex
 * dump, each with a headline. MakePreview tries these in that order, and hex takes whatever the
 * other two refuse. Its callers give it both the bytes and the file's full size, and the
 * difference between them decides whether text is treated as cut and whether a headline says
 * "first ... of ...". The functions keep no state between calls.
 */
#include "preview.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>
#include <QStringList>
#include <array>
#include <optional>

namespace quendel::gui {

namespace {

// The end of a UTF-8 text cut inside the file: a character whose bytes go on past the cut
// is left out.
qsizetype WholeUtf8Length(const QByteArray& bytes)
{
    // Steps back over at most four bytes, the longest UTF-8 character, to the last lead byte. For
    // 61 E2 82 the lead E2 lies 2 back but needs 3 bytes, so 1 is returned and only "a" stays.
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its lead lies further back
        const qsizetype length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    // Empty input, or no lead byte within reach: nothing is trimmed and the decoder judges the
    // bytes.
    return size;
}

// Few control characters: none that is NUL, and at most one in a hundred of the others
// (tabs, line and page breaks are text).
bool FewControls(const QString& text)
{
    qsizetype controls = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0)
            return false;
        const bool layout = u == u'\t' || u == u'\n' || u == u'\r' || u == u'\f' || u == u'\v';
        if ((u < 0x20 && !layout) || (u >= 0x7F && u < 0xA0))
            ++controls;
    }
    // A product avoids rounding: one control passes in 100 UTF-16 units but fails in 99. Empty
    // text passes.
    return controls * 100 <= text.size();
}

QString FirstOf(std::uint64_t shown, std::uint64_t size)
{
    return shown < size ? QStringLiteral("first %1 of %2").arg(PreviewSizeText(shown), PreviewSizeText(size))
                        : PreviewSizeText(size);
}

} // namespace

QString PreviewSizeText(std::uint64_t size)
{
    if (size < 1024)
        return size == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(size);
    static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(size) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so larger sizes stay in TiB with a growing number.
    while (value >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    QString number = QString::number(value, 'f', 1);
    // 1536 gives "1.5 KiB", while 2048 gives "2.0", shortened to "2 KiB".
    if (number.endsWith(QLatin1String(".0")))
        number.chop(2);
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

bool LooksLikePicture(const QByteArray& head)
{
    // QBuffer takes a pointer to a non-const array, hence the copy.
    QByteArray copy = head;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

// Without a byte order mark the bytes are taken as UTF-8. The argument text is written only on
// success.
bool DecodeText(const QByteArray& bytes, bool cut, QString& text)
{
    QByteArray body = bytes;
    std::optional<QStringConverter::Encoding> encoding;
    if (body.startsWith("\xFF\xFE"))
        encoding = QStringConverter::Utf16LE;
    else if (body.startsWith("\xFE\xFF"))
        encoding = QStringConverter::Utf16BE;
    if (encoding) {
        body.remove(0, 2);
        // Half a UTF-16 unit at the cut is dropped: FF FE 41 00 42 leaves 41 00, "A".
        if (cut && body.size() % 2 != 0)
            body.chop(1);
    } else {
        encoding = QStringConverter::Utf8;
        if (body.startsWith("\xEF\xBB\xBF"))
            body.remove(0, 3);
        if (cut)
            body.truncate(WholeUtf8Length(body));
    }
    // Stateless makes an incomplete sequence at the end an error instead of holding it for a next
    // call, so the ends of cut input are trimmed beforehand.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(body);
    if (cut && encoding != QStringConverter::Utf8 && !decoded.isEmpty() && decoded.back().isHighSurrogate())
        decoded.chop(1); // the other half lies past the cut
    if (decoder.hasError() || !FewControls(decoded))
        return false;
    text = std::move(decoded);
    return true;
}

QString HexDump(const QByteArray& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    QString dump;
    // A full line takes 79 characters: 9 for offset and space, 48 for the bytes, 1 for the middle
    // gap, 16 for the ASCII column and 5 for its frame and line break.
    dump.reserve((bytes.size() / 16 + 1) * 79);
    for (qsizetype line = 0; line < bytes.size(); line += 16) {
        dump += QStringLiteral("%1 ").arg(line, 8, 16, QLatin1Char('0'));
        QString ascii;
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i - line == 8)
                dump += QLatin1Char(' ');
            if (i >= bytes.size()) {
                // Pads a short last line so that its ASCII column lines up with those above.
                dump += QLatin1String("   ");
                continue;
            }
            const auto byte = static_cast<unsigned char>(bytes[i]);
            dump += QLatin1Char(' ');
            dump += QLatin1Char(kDigits[byte >> 4]);
            dump += QLatin1Char(kDigits[byte & 0x0F]);
            ascii += byte >= 0x20 && byte < 0x7F ? QLatin1Char(static_cast<char>(byte)) : QLatin1Char('.');
        }
        dump += QLatin1String("  |") + ascii + QLatin1String("|\n");
    }
    return dump;
}

Preview MakePreview(const QByteArray& bytes, std::uint64_t size)
{
    Preview preview;
    if (bytes.isEmpty()) {
        preview.headline = size == 0 ? QStringLiteral("Empty file") : QStringLiteral("Nothing could be read");
        return preview;
    }
    const auto count = static_cast<std::uint64_t>(bytes.size());
    if (LooksLikePicture(bytes)) {
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        // Taken before read(), while the buffer still stands at the image's start.
        const QByteArray format = reader.format().toUpper();
        QImage picture = reader.read();
        // A recognized picture that can't be decoded goes on to the text and hex attempts.
        if (!picture.isNull()) {
            preview.kind = Preview::Kind::Picture;
            preview.headline = QStringLiteral("Picture, %1, %2 x %3")
                                   .arg(QString::fromLatin1(format))
                                   .arg(picture.width())
                                   .arg(picture.height());
            if (count < size)
                preview.headline += QStringLiteral(", from the %1").arg(FirstOf(count, size));
            preview.picture = std::move(picture);
            return preview;
        }
    }
    const QByteArray head = bytes.left(static_cast<qsizetype>(kPreviewTextLimit));
    const auto headCount = static_cast<std::uint64_t>(head.size());
    // True for cut when either the text limit or a short read left bytes out.
    if (DecodeText(head, headCount < size, preview.text)) {
        preview.kind = Preview::Kind::Text;
        preview.headline = QStringLiteral("Text, ") + FirstOf(headCount, size);
        return preview;
    }
    const QByteArray shown = bytes.left(static_cast<qsizetype>(kPreviewHexLimit));
    preview.kind = Preview::Kind::Hex;
    preview.text = HexDump(shown);
    preview.headline = QStringLiteral("Hex, ") + FirstOf(static_cast<std::uint64_t>(shown.size()), size);
    return preview;
}

// The two flags are independent: both sentences may appear, and with neither the result is empty.
// A reason or problem counts only when its flag is set.
QString PreviewWarning(bool bad, const QString& reason, bool damaged, const QString& problem)
{
    QStringList parts;
    if (bad)
        parts << (reason.isEmpty() ? QStringLiteral("Parts of this file may belong to another file.")
                                   : QStringLiteral("Parts of this file may belong to another file (Bad: %1).").arg(reason));
    if (damaged)
        parts << (problem.isEmpty() ? QStringLiteral("Not all of it could be read; what could not is shown as zeros.")
                                    : QStringLiteral("Not all of it could be read: %1.").arg(problem));
    return parts.join(QLatin1Char(' '));
}

} // namespace quendel::gui
