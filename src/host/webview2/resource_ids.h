// Ids of the executable's resources that the code loads; the resource script includes this file too, so
// plain preprocessor definitions only.
#pragma once

#define IDI_APP 1  // the application icon (one icon group, several sizes)
