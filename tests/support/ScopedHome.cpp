/*
 * Points HOME at a fresh test folder while the object lives, then restores the earlier value or
 * unsets it.
 */
#include "ScopedHome.h"

#include <cstdlib>

ScopedHome::ScopedHome()
{
    if (const auto* value = std::getenv ("HOME"))
        previous = value;

    setenv ("HOME", home.getFolder().getFullPathName().toRawUTF8(), 1);
}

ScopedHome::~ScopedHome()
{
    if (previous)
        setenv ("HOME", previous->c_str(), 1);
    else
        unsetenv ("HOME");
}
