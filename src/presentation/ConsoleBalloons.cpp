#include "presentation/ConsoleBalloons.h"

#include "presentation/Prompter.h"

void ConsoleBalloons::showBalloon(const QString &title, const QString &text, int)
{
    printConsoleLine(title, text);
}
