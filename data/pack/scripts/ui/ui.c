// Interface screens. Filled in as the front end grows.
