// Shared definitions of the entity scripts the game editor writes. Nothing
// is defined yet; the include keeps the scripts open to it.
