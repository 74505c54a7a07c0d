// Runs before anything else on the page, while the style sheets and the other
// scripts still load (see store/database.js).
import { openEarly } from './store/database.js';

openEarly();
