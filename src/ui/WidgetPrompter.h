#pragma once

#include "presentation/Prompter.h"

namespace parcelwick::ui {

// The desktop prompter: message boxes on the main thread.
class WidgetPrompter : public presentation::IPrompter {
public:
    bool interactive() const override { return true; }
    bool askYesNo(const QString &title, const QString &text, Icon icon, bool defaultYes) override;
    void inform(const QString &title, const QString &text) override;
    void reportError(const QString &title, const QString &text) override;
};

} // namespace parcelwick::ui
