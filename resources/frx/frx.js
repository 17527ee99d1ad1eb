// Engine script that runs ahead of every legacy mesh-effect script. Legacy effects bring what they
// need themselves; this engine defines nothing here.
