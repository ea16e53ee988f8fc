// The INI "script" reader.
#pragma once

// Registers the Script resource type and its list.
void InitScripts();
