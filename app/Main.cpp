/*
 * Starts the program with TuloZedaKestrinApplication as its JUCE application.
 */
#include "app/TuloZedaKestrinApplication.h"

START_JUCE_APPLICATION (TuloZedaKestrinApplication)
