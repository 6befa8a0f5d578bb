// Brains of the non-player characters. Filled in as the AI arrives.
