#pragma once
// cItemList: a ring of 32 slots holding texts or numbers. InsertItem writes at the write position
// and GetItem reads at the read position, each moving on by one and from 31 back to 0. There is no
// test for emptiness or overflow: with 32 items inserted and none taken the ring reads as empty,
// so at most 31 can wait (callers that must not lose items check WaitingCount first).

#include <QVariant>

#include <array>
#include <cstdint>

class cItemList {
public:
    static constexpr int kSlots = 32;

    void InsertItem(const QVariant &srcItem)
    {
        m_items[static_cast<std::size_t>(m_write)] = srcItem;
        m_write = (m_write + 1) % kSlots;
    }
    QVariant GetItem()
    {
        const QVariant v = m_items[static_cast<std::size_t>(m_read)];
        m_read = (m_read + 1) % kSlots;
        return v;
    }
    // Write position minus read position: negative after a wrap; only its being 0 means anything.
    int32_t ItemCount() const { return m_write - m_read; }
    // How many items wait, 0…31.
    int WaitingCount() const { return (m_write - m_read + kSlots) % kSlots; }
    void CleanList()
    {
        m_items.fill(QVariant());
        m_write = 0;
        m_read = 0;
    }

private:
    std::array<QVariant, kSlots> m_items{};
    int m_write = 0;
    int m_read = 0;
};
