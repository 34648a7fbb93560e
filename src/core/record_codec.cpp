/*
 * Implements the packed little-endian field encoding. The writer appends to one byte array. The
 * reader moves a position through its input and marks itself failed on the first field that does
 * not fit or does not match, after which every read leaves its target untouched.
 */
#include "core/record_codec.h"

#include "core/codepage.h"

#include <QtEndian>

#include <cstring>

namespace {

template <typename T>
void appendLE(QByteArray &out, T v)
{
    char buf[sizeof(T)];
    qToLittleEndian(v, buf);
    out.append(buf, sizeof(T));
}

// The GBK bytes of a text, cut at a character boundary if they do not fit a 16-bit count.
QByteArray textBytes(const QString &v)
{
    QByteArray b = toCodePage(v);
    if (b.size() <= 0xFFFF)
        return b;
    QString t = v;
    while (b.size() > 0xFFFF) {
        // Drops about half the excess in characters, and at least one. For example, 65539 bytes
        // gives an excess of 4, so 2 characters go, then the text is encoded again.
        t.chop(qMax<qsizetype>(1, (b.size() - 0xFFFF) / 2));
        // Keeps the cut from leaving a lone high surrogate.
        if (!t.isEmpty() && t.back().isHighSurrogate())
            t.chop(1);
        b = toCodePage(t);
    }
    return b;
}

} // namespace

void RecordWriter::i32(int32_t v) { appendLE(m_out, v); }

void RecordWriter::b16(bool v) { appendLE<uint16_t>(m_out, v ? 0xFFFF : 0x0000); }

void RecordWriter::f32(float v)
{
    uint32_t bits = 0;
    // The float's bit pattern is copied into an integer and written as such.
    std::memcpy(&bits, &v, sizeof bits);
    appendLE(m_out, bits);
}

void RecordWriter::text(const QString &v)
{
    const QByteArray b = textBytes(v);
    appendLE(m_out, static_cast<uint16_t>(b.size()));
    m_out.append(b);
}

void RecordWriter::descriptor(uint32_t count)
{
    appendLE<uint16_t>(m_out, 1); // dimensions
    appendLE<uint32_t>(m_out, count);
    appendLE<int32_t>(m_out, 0); // lower bound
}

const char *RecordReader::take(qsizetype n)
{
    // Comparing n with the bytes left avoids an overflow in pos + n. Once failed, every later take
    // fails too.
    if (m_failed || n < 0 || n > m_in.size() - m_pos) {
        m_failed = true;
        return nullptr;
    }
    const char *p = m_in.constData() + m_pos;
    m_pos += n;
    return p;
}

void RecordReader::i32(int32_t &v)
{
    // On a shortfall, v keeps the value it had.
    if (const char *p = take(4))
        v = qFromLittleEndian<int32_t>(p);
}

void RecordReader::b16(bool &v)
{
    if (const char *p = take(2))
        v = qFromLittleEndian<uint16_t>(p) != 0;
}

void RecordReader::f32(float &v)
{
    if (const char *p = take(4)) {
        const uint32_t bits = qFromLittleEndian<uint32_t>(p);
        std::memcpy(&v, &bits, sizeof v);
    }
}

void RecordReader::text(QString &v)
{
    const char *p = take(2);
    if (!p)
        return;
    // The count is checked by take before any bytes are copied, so a count past the end fails
    // without allocating.
    const qsizetype n = qFromLittleEndian<uint16_t>(p);
    if (const char *t = take(n))
        v = fromCodePage(QByteArray(t, n));
}

bool RecordReader::descriptor(uint32_t count)
{
    const char *p = take(10);
    if (!p)
        return false;
    const uint16_t dims = qFromLittleEndian<uint16_t>(p);
    const uint32_t n = qFromLittleEndian<uint32_t>(p + 2);
    const int32_t lower = qFromLittleEndian<int32_t>(p + 6);
    // Any mismatch marks the reader failed, and array then skips the elements.
    if (dims != 1 || n != count || lower != 0)
        m_failed = true;
    return !m_failed;
}
