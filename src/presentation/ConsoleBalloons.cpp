/*
 * Passes a balloon to printConsoleLine() at its default priority; the timeout has no use for a
 * printed line.
 */
#include "presentation/ConsoleBalloons.h"

#include "presentation/Prompter.h"

namespace parcelwick::presentation {

void ConsoleBalloons::showBalloon(const QString &title, const QString &text, int)
{
    printConsoleLine(title, text);
}

} // namespace parcelwick::presentation
