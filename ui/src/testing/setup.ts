// Set-up of every test file: what the page's entry wires before anything runs.
import { setContractReporter } from '../api/contract';
import { trackUIError } from '../api/track';

setContractReporter(trackUIError);
