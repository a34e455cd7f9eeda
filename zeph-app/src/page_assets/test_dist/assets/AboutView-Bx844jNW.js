export const about = "about view";
