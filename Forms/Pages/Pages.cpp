/*
 * Holds the pages' window handles, null until their creators run.
 */
#include "Forms/Pages/Pages.h"

ShellPages g_Pages;
