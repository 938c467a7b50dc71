#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace quendel::gui {

// How much of a file the preview reads and shows: a picture is decoded from at most its first
// 16 MiB; text is shown from the first 1 MiB; anything else as hex of its first 64 KiB.
inline constexpr std::size_t kPreviewPictureLimit = std::size_t{16} << 20;
inline constexpr std::size_t kPreviewTextLimit = std::size_t{1} << 20;
inline constexpr std::size_t kPreviewHexLimit = std::size_t{64} << 10;

// What the preview shows of a file, made from its first bytes.
struct Preview {
    enum class Kind : std::uint8_t {
        Nothing, // an empty file, or nothing could be read: the headline says which
        Picture,
        Text,
        Hex,
    };
    Kind kind = Kind::Nothing;
    QImage picture;   // Picture
    QString text;     // Text: the text decoded; Hex: the dump
    QString headline; // what is shown: "Picture, PNG, 640 x 480", "Text, first 1 MiB of 3.2 MiB"
    QString warning;  // why the content may not be the file's own; empty when there is no doubt
};

// "500 bytes", "64 KiB", "3.2 MiB", "1.5 GiB".
QString PreviewSizeText(std::uint64_t size);

// Whether Qt has a reader for the bytes, judged from their content alone.
bool LooksLikePicture(const QByteArray& head);

// The bytes as text: UTF-16 after its byte order mark, else UTF-8 (a mark of its own is
// dropped), with few control characters and no NUL. cut: the bytes stop before the file's
// end, so a character split there is left out instead of making the bytes no text. False
// when the bytes are not text.
bool DecodeText(const QByteArray& bytes, bool cut, QString& text);

// Lines of 16 bytes: the offset (8 hex digits), the bytes in hex, and the printable ASCII
// ones ('.' for the others).
QString HexDump(const QByteArray& bytes);

// The preview of a file of size bytes from its first bytes: a picture when Qt reads them as
// one, text when they decode as text, else the hex of the first kPreviewHexLimit bytes. The
// warning is left empty.
Preview MakePreview(const QByteArray& bytes, std::uint64_t size);

// The warning above a preview: a "Bad" file's parts may be another file's (with the reason its
// condition was given for, when known), and unreadable sectors are shown as zeros (with the
// reader's word on them). Empty when neither holds.
QString PreviewWarning(bool bad, const QString& reason, bool damaged, const QString& problem);

} // namespace quendel::gui
