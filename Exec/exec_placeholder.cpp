// Removed once the first framework area lands.
