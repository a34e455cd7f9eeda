// The frame of the settings, history, feedback and about views. Those views import these from
// here only, so the three travel in one separately loaded chunk with their style sheet.
export { default as PageHeader } from './PageHeader.vue';
export { default as PageShell } from './PageShell.vue';
export { default as SectionBlock } from './SectionBlock.vue';
