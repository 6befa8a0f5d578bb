// Animation matrices. Filled in as the characters arrive.
