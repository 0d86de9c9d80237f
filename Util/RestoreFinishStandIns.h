#pragma once

// Stand-ins for the restore jobs' finishing steps until they are built, each recorded by name
// (Util/RestoreStepStandIns.h): "RestoreLinks" lists each junction directory as not restored;
// "RestoreACLS" and "RestoreDeleteNewFiles" log that they did nothing.
void RestoreLinks();
void RestoreACLS();
void RestoreDeleteNewFiles();
