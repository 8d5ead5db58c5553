<!-- Full-text sheet of the King James Bible in the demo library. -->
<sheet title="Full text">
<style name="BOOK,TITLE"><text-before>&#60;H2&#62;</text-before><text-after>&#60;/H2&#62;</text-after></style>
<style name="CHAPTER"><text-before>CAT(&#60;H3&#62;Chapter ,ATTR(N),&#60;/H3&#62;)</text-before></style>
<style name="VERSE"><text-before>CAT(&#60;P&#62;&#60;B&#62;,ATTR(N),&#60;/B&#62; )</text-before><text-after>&#60;/P&#62;</text-after></style>
</sheet>
