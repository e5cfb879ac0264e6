// The command tree is registered here.
