/*
 * Prints a balloon's title and text to the console, ignoring the third argument.
 */
#include "queue/ConsoleBalloons.h"

#include "queue/Prompter.h"

void ConsoleBalloons::showBalloon(const QString &title, const QString &text, int)
{
    printConsoleLine(title, text);
}
