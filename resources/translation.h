#pragma once

// Installs the built-in English translation ":/en.qm", which turns every IDS_ key into its
// text. Call once after the application object exists; returns false when the resource is
// missing or unreadable (the keys then show as they are).
bool installTranslation();
