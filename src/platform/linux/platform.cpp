// Linux OS services for the core.
