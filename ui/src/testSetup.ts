// Set-up of every test file: what the page's entry wires before anything runs.
import { setContractReporter } from './lib/contract';
import { trackUIError } from './lib/track';

setContractReporter(trackUIError);
