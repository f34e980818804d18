// Stubs for stages that are not written yet; each goes when its stage lands.
