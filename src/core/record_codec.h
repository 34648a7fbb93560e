#pragma once
// The packed little-endian encoding of the settings files (config.bin): 32-bit integers, 16-bit
// booleans (FF FF true, 00 00 false), IEEE single floats, texts as a 16-bit byte count followed by
// code page 936 bytes, and one-dimensional arrays with a descriptor (dimensions, count, lower bound)
// before their elements. One codec serves every record; a record lists its fields once, by name
// and in file order, in a visit function that both directions use:
//
//     template <class IO, class... Rec> static void visit(IO &io, Rec &...r)
//     { io.i32("Version", r.Version...); io.text("MainCaption", r.MainCaption...); ... }
//
// The file holds no names: the codec passes them over.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

class RecordWriter {
public:
    void i32(int32_t v);
    void b16(bool v);
    void f32(float v);
    void text(const QString &v);
    template <std::size_t N>
    void bytes(const std::array<uint8_t, N> &v)
    {
        m_out.append(reinterpret_cast<const char *>(v.data()), static_cast<qsizetype>(N));
    }
    template <typename T, std::size_t N>
    void array(const std::array<T, N> &v)
    {
        descriptor(static_cast<uint32_t>(N));
        for (const T &e : v)
            element(e);
    }

    // The named forms a visit calls.
    void i32(const char *, int32_t v) { i32(v); }
    void b16(const char *, bool v) { b16(v); }
    void text(const char *, const QString &v) { text(v); }
    template <std::size_t N>
    void bytes(const char *, const std::array<uint8_t, N> &v)
    {
        bytes(v);
    }
    template <typename T, std::size_t N>
    void array(const char *, const std::array<T, N> &v)
    {
        array(v);
    }

    const QByteArray &data() const { return m_out; }

private:
    void descriptor(uint32_t count);
    void element(float v) { f32(v); }
    void element(bool v) { b16(v); }
    void element(const QString &v) { text(v); }

    QByteArray m_out;
};

// Reads a record back. Any shortfall (the data ends inside a field, a text count past the end, an
// array whose descriptor is not the one the record has: one dimension, lower bound 0, the record's
// element count) marks the reader failed; a failed reader reads nothing further, so a damaged file
// can neither run past its end nor make the reader allocate more than the file holds.
class RecordReader {
public:
    explicit RecordReader(const QByteArray &in) : m_in(in) {}

    void i32(int32_t &v);
    void b16(bool &v);
    void f32(float &v);
    void text(QString &v);
    template <std::size_t N>
    void bytes(std::array<uint8_t, N> &v)
    {
        if (const char *p = take(static_cast<qsizetype>(N)))
            std::copy(p, p + N, v.begin());
    }
    template <typename T, std::size_t N>
    void array(std::array<T, N> &v)
    {
        if (!descriptor(static_cast<uint32_t>(N)))
            return;
        for (T &e : v)
            element(e);
    }

    // The named forms a visit calls.
    void i32(const char *, int32_t &v) { i32(v); }
    void b16(const char *, bool &v) { b16(v); }
    void text(const char *, QString &v) { text(v); }
    template <std::size_t N>
    void bytes(const char *, std::array<uint8_t, N> &v)
    {
        bytes(v);
    }
    template <typename T, std::size_t N>
    void array(const char *, std::array<T, N> &v)
    {
        array(v);
    }

    bool failed() const { return m_failed; }
    qsizetype position() const { return m_pos; }

private:
    const char *take(qsizetype n);
    bool descriptor(uint32_t count);
    void element(float &v) { f32(v); }
    void element(bool &v) { b16(v); }
    void element(QString &v) { text(v); }

    const QByteArray &m_in;
    qsizetype m_pos = 0;
    bool m_failed = false;
};
