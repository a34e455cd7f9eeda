// The test page's own script, loaded as a module from its origin.
window.testPageModuleRan = true;
