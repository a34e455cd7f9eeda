// Who makes the product and where users reach them: shown by the about view and used by the
// feedback view. The addresses are placeholders on reserved names until the maker's own are
// known; change them here only.

export const MAKER = {
  name: 'Varnel',
  supportEmail: 'support@varnel.example',
  website: 'https://tidewright.varnel.example/',
  /** The form service that takes feedback posts. */
  formService: 'https://formspree.io',
  /** The one-line title of the product in the about description. */
  productTitle: 'a photo library cleaner for the desktop',
} as const;

/** The host name of a web address, or the address itself when it does not parse. */
export function siteDomain(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}
