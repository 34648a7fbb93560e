#pragma once
// The production runtime on Qt's event loop.

#include "runtime/runtime.h"

namespace rt {

class QtRuntime final : public Runtime {
public:
    uint32_t tickCount() const override;
    QDateTime currentDateTime() const override { return QDateTime::currentDateTime(); }
    Timer *createTimer(QObject *parent = nullptr) override;
    void processEvents() override;
    void post(std::function<void()> fn) override;
};

} // namespace rt
