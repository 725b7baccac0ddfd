/*
 * Carries file names of arbitrary bytes through QString without loss. Valid UTF-8 becomes ordinary
 * text, and each byte that is not part of it becomes one lone low surrogate, which `toBytes` turns
 * back into that byte. Decoded text never contains lone surrogates, so the two cannot be confused.
 * `displayed` is for showing only, as its result no longer holds the original bytes.
 */
#include "RemoteName.h"

namespace RemoteName {

namespace {

// Bytes 0x80 to 0xFF map onto this range in order: 0x80 is 0xDC80 and 0xFF is 0xDCFF.
constexpr char16_t rawLow = 0xDC80;
constexpr char16_t rawHigh = 0xDCFF;

bool isRaw(QChar c)
{
    return c.unicode() >= rawLow && c.unicode() <= rawHigh;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there does not start one.
// Overlong forms, surrogates and code points above U+10FFFF are not valid.
int validSequence(const QByteArray &bytes, qsizetype at, char32_t &codePoint)
{
    // Plain char may be signed, which would spoil the comparisons below.
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t value = 0;
    // The smallest code point that needs this length. The bytes C0 AF decode to 0x2F, below 0x80,
    // and are refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

} // namespace

QString fromBytes(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const int length = validSequence(bytes, at, codePoint);
        if (length == 0) {
            // A lone 0xE9 becomes 0xDCE9. Bytes below 0x80 are always valid sequences, so the
            // subtraction cannot go negative.
            name.append(
                QChar(char16_t(rawLow + (static_cast<unsigned char>(bytes.at(at)) - 0x80))));
            // Only one byte is skipped, so a valid sequence starting right after it is still read
            // as text.
            ++at;
            continue;
        }
        if (codePoint >= 0x10000) {
            const char32_t high = QChar::highSurrogate(codePoint);
            const char32_t low = QChar::lowSurrogate(codePoint);
            name.append(QChar(char16_t(high)));
            name.append(QChar(char16_t(low)));
        } else {
            name.append(QChar(char16_t(codePoint)));
        }
        at += length;
    }
    return name;
}

QByteArray toBytes(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    // Encodes the ordinary text gathered since `runStart` in one go, which keeps surrogate pairs
    // together for toUtf8.
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            bytes.append(QStringView(name).mid(runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A lone low surrogate in the raw range stands for one byte; as the second half of a
        // pair it is part of a character like any other.
        const bool paired = i > 0 && name.at(i - 1).isHighSurrogate();
        // U+1F480 is stored as D83D DC80: its second half lies in the raw range but follows a high
        // surrogate, so it stays text.
        if (isRaw(c) && !paired) {
            flush(i);
            bytes.append(char(0x80 + (c.unicode() - rawLow)));
            runStart = i + 1;
        }
    }
    // The text after the last raw byte, or the whole name when there is none.
    flush(name.size());
    return bytes;
}

QString displayed(const QString &name)
{
    if (!hasRawBytes(name))
        return name;
    // Replaced one for one, so the length and the other positions stay the same.
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (isRaw(shown.at(i)) && !(i > 0 && shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    return shown;
}

bool hasRawBytes(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isRaw(name.at(i)) && !(i > 0 && name.at(i - 1).isHighSurrogate()))
            return true;
    return false;
}

} // namespace RemoteName
