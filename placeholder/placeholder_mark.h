// The mark every placeholder carries as a resource of its own, whatever words it shows: deactivation takes a small
// executable that carries it for a placeholder of any version. Shared by the placeholder's resource script and the
// code that recognises it, so the two cannot drift apart.
#pragma once

#define CORVANE_PLACEHOLDER_MARK_NAME CORVANE_PLACEHOLDER
#define CORVANE_PLACEHOLDER_MARK L"Corvane placeholder"
